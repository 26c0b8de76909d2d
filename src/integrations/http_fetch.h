#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// One request with the browser-like headers pages expect; the fields marked
// "out" are filled by the call.
struct FetchOptions {
  std::string url;
  int method = 0;                 // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT; else GET
  std::string body;
  std::string cookies;            // "a=1; b=2", sent as the Cookie header
  std::string returned_cookies;   // out
  std::string extra_headers;      // header lines separated by CR LF
  std::string returned_headers;   // out: raw response headers
  bool no_redirect = false;
  std::string user, password;     // Basic, when both are given
  std::string proxy;              // host:port; empty: the program's proxy
  std::string proxy_user, proxy_password;
  int timeout_seconds = 0;        // below 1: 30 seconds
  std::string location;           // out
  std::string status;             // out: "200 OK", or a "7xx ..." failure message
  std::string body_bytes;         // out: the body as it arrived
  bool merge_cookies = false;     // keep cookies along redirects; merge returned with sent
};

// The body as UTF-8 text (a GB charset named by a meta tag is converted);
// empty on failure, with the reason in options.status.
std::string http_fetch(FetchOptions& options);

struct ComFetchOptions {
  std::string url;
  int method = 0;                 // as FetchOptions::method
  std::string body;
  std::string body_bytes;         // sent instead of body when not empty
  std::string cookies;
  std::string extra_headers;      // "Name: value" lines separated by CR LF
  bool no_redirect = false;
  std::string proxy;
  int timeout_seconds = 15;       // 0 or less: 15; -1: the program's defaults
  std::string proxy_user, proxy_password;
  int proxy_authorization = 1;    // 1: Basic
  bool merge_cookies = true;
  std::string returned_cookies;   // out
  std::string returned_headers;   // out
  long status = 0;                // out
};

// The response body bytes; empty when no request could be made.
std::string http_fetch_com(ComFetchOptions& options);

// Content-Length of a HEAD request; 0 when the request fails.
std::int64_t remote_file_size(const std::string& url);

// "200 OK" from the first header line.
std::string status_text(std::string_view headers);
// The value of a "Location: " line (any letter case); empty when absent.
std::string location_of(std::string_view headers);
// The charset a meta tag of the first 1024 bytes names, in lower case; empty when none.
std::string meta_charset(std::string_view body);
// The charset a "charset=" of the headers names, else one in the first 1024 bytes of the body.
std::string declared_charset(std::string_view headers, std::string_view body);
// Page bytes as UTF-8: GB charsets are converted, anything else is kept as it is.
std::string page_text(std::string_view body, std::string_view charset);

}  // namespace orvane
