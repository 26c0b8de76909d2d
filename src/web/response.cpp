/*
 * Fills in the status, headers and body that a handler answers with. Headers stay in a list in
 * insertion order, and name lookups scan it without regard to case. render and api_write_result
 * replace the body, unlike the appending write methods.
 */
#include "web/response.h"

#include "web/request.h"
#include "web/templates.h"

namespace orvane {

namespace {
bool same_name(std::string_view a, std::string_view b) {
  CaseInsensitiveLess less;
  // Two names are equal when neither sorts before the other, which reuses the ordering of the
  // request's header map.
  return !less(a, b) && !less(b, a);
}
}  // namespace

void Response::set_header(std::string_view name, std::string_view value) {
  for (auto it = headers.begin(); it != headers.end();) {
    // erase returns the next valid iterator; the loop runs on so that repeated headers of that
    // name all go.
    it = same_name(it->first, name) ? headers.erase(it) : std::next(it);
  }
  headers.emplace_back(std::string(name), std::string(value));
}

std::string Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

void Response::redirect(std::string_view url, int code) {
  status = code;
  set_header("Location", url);
}

bool Response::render(std::string_view template_name, const Json& data) {
  std::string text;
  // On failure the body is left untouched.
  if (templates == nullptr || !templates->load(template_name, text)) return false;
  body = fill_template(text, data);
  return true;
}

void Response::api_write_result(bool ok, std::string_view message, const Json& data, int code) {
  Json out = Json::object();
  out["stat"] = ok;
  out["code"] = code;
  out["message"] = message;
  out["data"] = data;
  // Invalid UTF-8 in the message or data is replaced, as a strict dump would throw.
  body = out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvane
