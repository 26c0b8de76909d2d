/*
 * Builds browser-like requests for http_request and turns the results into page content, cookies
 * and status. http_fetch and http_fetch_com clear earlier results, combine the caller's header
 * lines with defaults, run the request and write what they learn back into the same options
 * object. http_fetch returns text converted from a GB charset and explains failures in words;
 * http_fetch_com returns the raw bytes and a numeric status. Small parsers read the header block
 * and the start of a page, and some are offered to callers as well.
 */
#include "integrations/http_fetch.h"

#include <algorithm>
#include <array>
#include <regex>
#include <utility>
#include <vector>

#include "integrations/cookies.h"
#include "integrations/http_client.h"
#include "util/encoding.h"
#include "util/strings.h"

namespace orvane {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The index is the method number callers pass, so reordering or inserting entries changes what
// existing numbers mean.
constexpr std::array<std::string_view, 8> kMethods{"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};
// Bounds the charset search in a page: a name beyond this many bytes is not found, and the regex
// never has to run over a large body.
constexpr std::size_t kCharsetWindow = 1024;

// Numbers outside the table fall back to GET: -1 and 8 both give GET, 7 gives CONNECT.
std::string method_name(int method) {
  return std::string(method >= 0 && method < static_cast<int>(kMethods.size()) ? kMethods[method] : kMethods[0]);
}

HeaderList header_lines(std::string_view text) {
  HeaderList headers;
  for (const auto& line : split(text, "\r\n")) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name(trim_blanks(std::string_view(line).substr(0, colon)));
    if (!name.empty()) headers.emplace_back(std::move(name), trim(std::string_view(line).substr(colon + 1)));
  }
  return headers;
}

bool has_header(const HeaderList& headers, std::string_view name, bool any_case) {
  for (const auto& [present, value] : headers)
    if (any_case ? iequals(present, name) : present == name) return true;
  return false;
}

// The caller's header wins even with an empty value: "Accept:" holds back the default here, and
// prepare then makes curl send no Accept at all.
void add_default(HeaderList& headers, std::string_view name, std::string value, bool any_case) {
  if (!has_header(headers, name, any_case)) headers.emplace_back(std::string(name), std::move(value));
}

// The text lands in FetchOptions::status, where a success has "200 OK", so its leading number is
// what tells a caller the stage that failed.
std::string failure_message(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::BadUrl:
      return "701 解析URL地址失败!";
    case HttpFailure::Setup:
      return "702 创建HTTP会话失败!";
    case HttpFailure::Connect:
      return "703 创建HTTP连接失败!";
    case HttpFailure::Send:
      return "711 发送请求失败!";
    case HttpFailure::Read:
      return "713 读取数据失败!";
    case HttpFailure::TooLarge:
      return "714 响应数据过大!";
    case HttpFailure::NoResponse:
    case HttpFailure::None:
      break;
  }
  return "712 服务器未响应!";
}

// Returns the first capture in lower case, which lets is_gb_charset compare exactly; empty when
// nothing matches.
std::string first_group(std::string_view text, const std::regex& pattern) {
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(text.begin(), text.end(), match, pattern)) return {};
  return to_lower(match[1].str());
}

bool is_gb_charset(std::string_view charset) {
  return charset == "gbk" || charset == "gb2312" || charset == "gb18030" || charset == "cp936";
}

}  // namespace

// "HTTP/1.1 404 Not Found" gives "404 Not Found"; a first line without a blank gives an empty
// string.
std::string status_text(std::string_view headers) {
  std::string_view line = headers.substr(0, headers.find_first_of("\r\n"));
  const auto space = line.find(' ');
  return space == std::string_view::npos ? std::string() : trim(line.substr(space + 1));
}

// The compared prefix is 10 characters long, blank included, and a line must be longer than that
// to count.
std::string location_of(std::string_view headers) {
  for (const auto& line : split(headers, "\r\n"))
    if (line.size() > 10 && iequals(std::string_view(line).substr(0, 10), "Location: ")) return trim(line.substr(10));
  return {};
}

// The optional non-word character skips an opening quote, so both charset="GBK" and charset=GBK
// give "gbk". The dot does not match a line break, so "<meta" and its charset must stand on one
// line. The pattern is compiled once, on first use.
std::string meta_charset(std::string_view body) {
  static const std::regex pattern(R"(<meta.+?charset=[^\w]?([-\w]+))", std::regex::ECMAScript | std::regex::icase);
  return first_group(body.substr(0, kCharsetWindow), pattern);
}

// Headers win over the page. The body search is not tied to a meta tag, so the first "charset=" in
// the window counts, wherever it stands.
std::string declared_charset(std::string_view headers, std::string_view body) {
  static const std::regex pattern(R"(charset=[^\w]?([-\w]+))", std::regex::ECMAScript | std::regex::icase);
  std::string charset = first_group(headers, pattern);
  return charset.empty() ? first_group(body.substr(0, kCharsetWindow), pattern) : charset;
}

std::string page_text(std::string_view body, std::string_view charset) {
  // Text inside the program is UTF-8: only a GB page needs converting.
  return is_gb_charset(to_lower(charset)) ? gbk_to_utf8(body) : std::string(body);
}

std::string http_fetch(FetchOptions& options) {
  // A failed call must not leave the results of an earlier one in a reused options object.
  options.returned_cookies.clear();
  options.returned_headers.clear();
  options.location.clear();
  options.body_bytes.clear();
  HttpRequestOptions request;
  request.method = method_name(options.method);
  request.body = options.body;
  request.headers = header_lines(options.extra_headers);
  add_default(request.headers, "User-Agent", "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)", true);
  add_default(request.headers, "Accept", "text/html, application/xhtml+xml, */*", true);
  add_default(request.headers, "Accept-Encoding", "gbk, GB2312", true);
  add_default(request.headers, "Accept-Language", "zh-cn", true);
  if (request.method == "POST")
    add_default(request.headers, "Content-Type", "application/x-www-form-urlencoded", true);
  add_default(request.headers, "Cache-Control", "no-cache", true);
  // Used when extra_headers has no Cookie line; otherwise that line is what goes out.
  if (!options.cookies.empty()) add_default(request.headers, "Cookie", options.cookies, true);
  request.follow_redirects = !options.no_redirect;
  request.user = options.user;
  request.password = options.password;
  request.proxy = options.proxy;
  request.proxy_user = options.proxy_user;
  request.proxy_password = options.proxy_password;
  // One timeout for every stage, as callers give it.
  request.timeout_seconds = options.timeout_seconds < 1 ? 30 : options.timeout_seconds;
  // Set explicitly, or prepare would take the program's connect default, which may be shorter than
  // this timeout.
  request.connect_timeout_seconds = request.timeout_seconds;
  request.keep_cookies = options.merge_cookies;

  HttpResult result = http_request(options.url, request);
  // Read passes on because headers have arrived, so cookies and location are still worth
  // returning. After other failures, TooLarge included, the outputs stay empty and just status is
  // set.
  if (result.failure != HttpFailure::None && result.failure != HttpFailure::Read) {
    options.status = failure_message(result.failure);
    return {};
  }
  options.returned_headers = result.headers;
  options.returned_cookies = returned_cookies(result.headers);
  if (options.merge_cookies) options.returned_cookies = merge_cookies(options.cookies, options.returned_cookies);
  // The headers are those of the last response, so a redirect that was followed normally leaves
  // this empty; with no_redirect it holds the target.
  options.location = location_of(result.headers);
  options.body_bytes = std::move(result.body);
  if (result.failure == HttpFailure::Read) {
    // What arrived stays in body_bytes; a cut-off page is no answer.
    options.status = failure_message(result.failure);
    return {};
  }
  options.status = status_text(result.headers);
  // A meta tag alone decides the conversion. A caller who also wants the charset of the headers
  // can pass returned_headers and body_bytes to declared_charset and page_text.
  return page_text(options.body_bytes, meta_charset(options.body_bytes));
}

// A completed transfer counts as success whatever its status, so a 404 returns its page with
// status 404. When the transfer fails, status stays 0 and the cookies and headers stay empty.
std::string http_fetch_com(ComFetchOptions& options) {
  options.returned_cookies.clear();
  options.returned_headers.clear();
  options.status = 0;
  HttpRequestOptions request;
  request.method = method_name(options.method);
  request.body = options.body_bytes.empty() ? options.body : options.body_bytes;
  // -1 leaves both timeouts at 0, which prepare reads as the program's defaults; 0 or -5 becomes
  // 15, and 20 stays 20.
  if (options.timeout_seconds != -1) {
    request.timeout_seconds = options.timeout_seconds > 0 ? options.timeout_seconds : 15;
    request.connect_timeout_seconds = request.timeout_seconds;
  }
  request.proxy = options.proxy;
  // libcurl sends these as a Basic Proxy-Authorization header, to the proxy only.
  if (!options.proxy.empty() && !options.proxy_user.empty() && options.proxy_authorization == 1) {
    request.proxy_user = options.proxy_user;
    request.proxy_password = options.proxy_password;
  }
  request.follow_redirects = !options.no_redirect;
  request.keep_cookies = options.merge_cookies;
  request.headers = header_lines(options.extra_headers);
  // These four names are compared in exact case, unlike in http_fetch: a caller's "accept" line
  // does not hold back the default "Accept".
  add_default(request.headers, "Accept", "*/*", false);
  add_default(request.headers, "Referer", options.url, false);
  add_default(request.headers, "Accept-Language", "zh-cn", false);
  add_default(request.headers, "User-Agent", "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)", false);
  if (request.method == "POST")
    add_default(request.headers, "Content-Type", "application/x-www-form-urlencoded", true);
  // Added without looking for a Cookie line in extra_headers, so a caller should give cookies in
  // one of the two places.
  if (!options.cookies.empty()) request.headers.emplace_back("Cookie", options.cookies);

  HttpResult result = http_request(options.url, request);
  // A body cut off midway also ends here, and unlike in http_fetch nothing of it is kept.
  if (!result.ok) return {};
  options.returned_headers = result.headers;
  options.status = result.status;
  options.returned_cookies = returned_cookies(result.headers);
  if (options.merge_cookies && !options.cookies.empty())
    options.returned_cookies = merge_cookies(options.cookies, options.returned_cookies);
  return std::move(result.body);
}

// An empty remote file gives 0 as well, so a caller cannot tell it from a failed request.
std::int64_t remote_file_size(const std::string& url) {
  HttpRequestOptions request;
  request.method = "HEAD";
  // With compression on offer, Content-Length could be the size of the compressed answer instead
  // of the file.
  request.decode_content = false;
  const HttpResult result = http_request(url, request);
  if (!result.ok || result.status < 200 || result.status >= 300) return 0;
  return std::max<std::int64_t>(0, to_int64(header_value(result.headers, "Content-Length")));
}

}  // namespace orvane
