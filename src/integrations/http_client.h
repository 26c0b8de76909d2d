#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

// Why a transfer did not complete.
enum class HttpFailure { None, BadUrl, Setup, Connect, Send, NoResponse, Read, TooLarge };

struct HttpResult {
  bool ok = false;       // transfer completed (any status)
  long status = 0;
  std::string body;      // what arrived, also after a failed read
  std::string error;     // transport error text
  HttpFailure failure = HttpFailure::None;
  std::string headers;   // raw header lines of the last response, CR LF separated
};

struct HttpRequestOptions {
  std::string method = "GET";   // GET, POST, HEAD, PUT, OPTIONS, DELETE, TRACE, CONNECT
  std::string body;             // request body
  std::vector<std::pair<std::string, std::string>> headers;  // an empty value removes a default header
  long timeout_seconds = 0;     // whole call; 0: the program's read timeout
  long connect_timeout_seconds = 0;  // 0: the program's connect timeout (never above the whole call)
  bool follow_redirects = true;
  std::string user, password;   // Basic, for the server; used when both are given
  std::string proxy;            // host:port; empty: the program's proxy
  bool direct = false;          // no proxy at all (peers on this machine)
  std::string proxy_user, proxy_password;  // Basic, for the proxy; used when both are given
  bool keep_cookies = false;    // cookies set during the call go along its redirects
  bool decode_content = true;   // offer gzip/deflate and hand back the decoded body
  std::size_t max_body_bytes = 0;  // past this the call fails (TooLarge); 0: the program's cap
};

// Defaults for calls that name no timeout or proxy of their own; set once at start.
struct HttpDefaults {
  long connect_timeout_seconds = 10;
  long read_timeout_seconds = 30;
  std::string proxy;
  std::size_t max_body_bytes = 4 * 1024 * 1024;  // answers (decoded) larger than this fail the call
};
void set_http_defaults(HttpDefaults defaults);
HttpDefaults http_defaults();

// Outgoing HTTP(S) with certificate checks; redirects followed unless told not to.
HttpResult http_request(const std::string& url, const HttpRequestOptions& options = {});
inline HttpResult http_get(const std::string& url, long timeout_seconds = 0) {
  HttpRequestOptions o;
  o.timeout_seconds = timeout_seconds;
  return http_request(url, o);
}

// Value of the first header line of the name (any letter case), trimmed; empty when absent.
std::string header_value(const std::string& headers, const std::string& name);

}  // namespace orvane
