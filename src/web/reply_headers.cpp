/*
 * Formats the head of an HTTP/1.1 reply as text in one string that the caller owns and passes from
 * step to step. begin_reply_head must come first because it clears the string, add_reply_field
 * then appends single headers, and end_reply_head closes the head with the blank line. The
 * remaining helpers check or format values for such headers.
 */
#include "web/reply_headers.h"

#include <algorithm>
#include <charconv>

#include "util/strings.h"
#include "web/server_static.h"

namespace orvane::web_detail {

namespace {
// NUL gets its own search because a plain string literal argument ends at its first NUL.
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

// A negative wait is sent as 0.
std::string retry_after_value(int seconds) { return std::to_string(std::max(seconds, 0)); }

void begin_reply_head(std::string& out, unsigned status, std::string_view reason, bool keep_alive,
                      bool admin_path) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, status).ptr;
  out.clear();
  out.append("HTTP/1.1 ").append(digits, end).append(" ").append(reason).append("\r\n");
  out.append("Server: Orvane\r\nDate: ").append(current_http_date()).append("\r\n");
  // HTTP/1.1 connections persist by default, so only closing has to be announced.
  if (!keep_alive) out.append("Connection: close\r\n");
  out.append("X-Content-Type-Options: nosniff\r\n");
  if (admin_path) out.append("X-Frame-Options: DENY\r\n");
}

// Writes both parts unchecked, so text set by a handler has to go through passes_route_header
// first.
void add_reply_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

void end_reply_head(std::string& out, const std::uint64_t* content_length) {
  // Null leaves the length out; a pointer to 0 still writes "Content-Length: 0".
  if (content_length != nullptr) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *content_length).ptr;
    out.append("Content-Length: ").append(digits, end).append("\r\n");
  }
  out.append("\r\n");
}

}  // namespace orvane::web_detail
