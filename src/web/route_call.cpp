/*
 * Carries a request from raw headers and body to a handler's answer. add_header and attach_session
 * prepare the Request, with the headers needed first because the session id is read from the
 * Cookie header. run_route then gathers parameters, stops at the first refusal, and otherwise
 * dispatches to the matching route.
 */
#include "web/route_call.h"

#include "util/strings.h"
#include "web/kit_session.h"
#include "web/request_body.h"
#include "web/route_table.h"
#include "web/server_state.h"

namespace orvane::web_detail {

void add_header(Request& call, std::string_view name, std::string_view value) {
  auto [it, inserted] = call.headers.emplace(std::string(name), std::string(value));
  if (!inserted) {
    // cookie_value splits at semicolons, so repeated Cookie headers must be joined with one; other
    // headers are joined as a comma list.
    it->second += iequals(name, "Cookie") ? "; " : ", ";
    it->second += value;
  }
}

void attach_session(Request& call, KitSessionStore& sessions, const std::string& session_name) {
  call.sessions = &sessions;
  if (auto it = call.headers.find(std::string_view("Cookie")); it != call.headers.end()) {
    std::string id = cookie_value(it->second, session_name);
    // An id unknown to the store is ignored, leaving session_id empty as for a first visit.
    if (!id.empty() && sessions.exists(id)) call.session_id = std::move(id);
  }
}

RouteAnswer run_route(ServerState& state, Request& call, std::string_view content_type, std::string& body,
                      const std::string& upload_body, TempFiles& temp) {
  RouteAnswer answer;
  const std::string_view target = call.target;
  const size_t question = target.find('?');
  // Query and body share one sink, so max_params covers their sum. Reading the body second lets
  // its values replace query values of the same name.
  ParamSink sink(call.params, state.options.max_params);
  ParamStatus status = ParamStatus::Ok;
  if (question != std::string_view::npos) status = parse_urlencoded(target.substr(question + 1), sink);
  if (status == ParamStatus::Ok) {
    const auto body_status = read_body_params(state.options, content_type, body, upload_body, call, sink, temp);
    // No status at all means malformed multipart, which is answered differently from the parameter
    // refusals below.
    if (!body_status) {
      answer.kind = RouteAnswer::Kind::BadRequest;
      return answer;
    }
    status = *body_status;
  }
  if (status != ParamStatus::Ok) {
    answer.kind = RouteAnswer::Kind::ParamRefusal;
    answer.refused = status;
    return answer;
  }
  // Set before dispatch because Response::render fails without a store. The pointer refers into
  // state, so the answer must not outlive it.
  answer.response.templates = &state.templates;
  if (!state.routes.dispatch(call, answer.response)) answer.kind = RouteAnswer::Kind::NotFound;
  return answer;
}

}  // namespace orvane::web_detail
