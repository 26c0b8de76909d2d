#pragma once
// Internal to the server: what a request worker does with a request that no
// static file answered (no transport types).
#include <string>
#include <string_view>

#include "web/request.h"
#include "web/request_parsing.h"
#include "web/response.h"

namespace orvane {
class KitSessionStore;
}

namespace orvane::web_detail {

struct ServerState;
class TempFiles;

// A header as a handler sees it: repeated fields joined (cookies by "; ").
void add_header(Request& call, std::string_view name, std::string_view value);
// The kit session the request's cookie names, when it still exists.
void attach_session(Request& call, KitSessionStore& sessions, const std::string& session_name);

struct RouteAnswer {
  enum class Kind { Reply, NotFound, BadRequest, ParamRefusal };
  Kind kind = Kind::Reply;
  ParamStatus refused = ParamStatus::Ok;  // for ParamRefusal
  Response response;                      // for Reply
};

// Query and body parameters, then the route table. call already holds the
// header (method, target, path, headers, address, session).
RouteAnswer run_route(ServerState& state, Request& call, std::string_view content_type, std::string& body,
                      const std::string& upload_body, TempFiles& temp);

}  // namespace orvane::web_detail
