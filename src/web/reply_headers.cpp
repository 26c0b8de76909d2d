#include "web/reply_headers.h"

#include <algorithm>

#include "util/text.h"

namespace orvane::web_detail {

namespace {
bool safe_header_value(std::string_view value) {
  return value.find_first_of("\r\n") == std::string_view::npos && value.find('\0') == std::string_view::npos;
}
}  // namespace

bool passes_route_header(std::string_view name, std::string_view value) {
  if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Connection")) {
    return false;
  }
  return safe_header_value(value) && safe_header_value(name) && !name.empty();
}

std::string session_cookie(const std::string& session_name, const std::string& session_id) {
  return session_name + "=" + session_id + "; Path=/; HttpOnly; SameSite=Lax";
}

std::string retry_after_value(int seconds) { return std::to_string(std::max(seconds, 0)); }

}  // namespace orvane::web_detail
