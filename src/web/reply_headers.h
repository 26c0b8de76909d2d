#pragma once
// Internal to the server: which headers a reply carries (no transport types).
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::web_detail {

inline constexpr char kJsonType[] = "application/json; charset=utf-8";

// A header a handler set that goes out as it is: framing headers belong to
// the server, and a value that could split the header is dropped.
bool passes_route_header(std::string_view name, std::string_view value);
// The Set-Cookie value of a kit session.
std::string session_cookie(const std::string& session_name, const std::string& session_id);
std::string retry_after_value(int seconds);

// A reply header written straight into one reused string: the status line
// and the headers every reply carries, then the reply's own, then the length.
void begin_reply_head(std::string& out, unsigned status, std::string_view reason, bool keep_alive,
                      bool admin_path);
void add_reply_field(std::string& out, std::string_view name, std::string_view value);
void end_reply_head(std::string& out, const std::uint64_t* content_length);

}  // namespace orvane::web_detail
