#pragma once
#include <string>
#include <utility>
#include <vector>

namespace orvane {

struct HttpResult {
  bool ok = false;       // transfer completed (any status)
  long status = 0;
  std::string body;
  std::string error;     // transport error text
};

struct HttpRequestOptions {
  std::string method = "GET";   // GET or POST
  std::string body;             // POST body
  std::vector<std::pair<std::string, std::string>> headers;
  long timeout_seconds = 15;
};

// Outgoing HTTP(S) with certificate checks and redirects followed.
HttpResult http_request(const std::string& url, const HttpRequestOptions& options = {});
inline HttpResult http_get(const std::string& url, long timeout_seconds = 15) {
  HttpRequestOptions o;
  o.timeout_seconds = timeout_seconds;
  return http_request(url, o);
}

}  // namespace orvane
