/*
 * Performs one blocking HTTP or HTTPS request through a libcurl easy handle and hands back body,
 * headers and a classified failure. http_request creates a fresh handle, lets prepare turn the
 * options and the process-wide defaults into curl settings, attaches two callbacks that fill the
 * result, runs the transfer and then frees list and handle. The defaults are shared between
 * threads and are copied in and out under a mutex. The http_detail functions work on a caller's
 * handle: global_init_once comes before the handle is created, and the caller of prepare owns the
 * list it returns.
 */
#include "integrations/http_client.h"

#include <algorithm>
#include <mutex>

#include "integrations/http_curl.h"
#include "util/strings.h"

namespace orvane {
namespace {

std::mutex defaults_mutex;
// Read and written under defaults_mutex; http_defaults returns a copy, so no reference to the
// shared string outlives the lock.
HttpDefaults current_defaults;

// The body as it arrives, up to a cap: a larger answer stops the transfer.
struct BodySink {
  std::string* body;
  std::size_t limit;
  // Tells a stop at the cap from a real write error, since curl reports both with the same code.
  bool over = false;
};

// The check runs before the append, so body never grows past limit: with limit 10 and 8 bytes
// held, a chunk of 2 is stored and a chunk of 3 ends the transfer with none of it stored. A limit
// of 0 means no cap.
size_t append_body(char* data, size_t size, size_t count, void* out) {
  auto* sink = static_cast<BodySink*>(out);
  const std::size_t bytes = size * count;
  if (sink->limit > 0 && sink->body->size() + bytes > sink->limit) {
    sink->over = true;
    return 0;  // curl ends the call with a write error
  }
  sink->body->append(data, bytes);
  return bytes;
}

// CURLOPT_POSTFIELDS keeps the pointer without copying, so body must stay alive and unchanged
// until the transfer ends. The explicit size lets a body contain zero bytes, where curl would
// otherwise stop at the first one.
void set_body(CURL* curl, const std::string& body) {
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
}

void set_method(CURL* curl, const HttpRequestOptions& options) {
  const std::string method = to_upper(options.method);
  if (method == "HEAD") {
    // NOBODY also tells curl not to wait for a body; naming HEAD through CUSTOMREQUEST would leave
    // it waiting. A body given with HEAD is not sent.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    set_body(curl, options.body);
  } else {
    // Setting POSTFIELDS switches curl to POST, so a GET that carries a body needs its name forced
    // here. curl copies this string, so the local may go out of scope.
    if (method != "GET" || !options.body.empty()) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!options.body.empty()) set_body(curl, options.body);
  }
}

// A user without a password, or the reverse, sends no credentials. The proxy argument is the
// address already chosen by prepare, not options.proxy.
void set_credentials(CURL* curl, const HttpRequestOptions& options, const std::string& proxy) {
  if (!options.user.empty() && !options.password.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, options.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, options.password.c_str());
  }
  if (proxy.empty()) return;
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (!options.proxy_user.empty() && !options.proxy_password.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, options.proxy_user.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, options.proxy_password.c_str());
  }
}

}  // namespace

void set_http_defaults(HttpDefaults defaults) {
  std::lock_guard lock(defaults_mutex);
  // Values below 1 fall back to the struct's own defaults, because a 0 further down would mean no
  // time limit to curl and no cap to append_body.
  if (defaults.connect_timeout_seconds < 1) defaults.connect_timeout_seconds = HttpDefaults{}.connect_timeout_seconds;
  if (defaults.read_timeout_seconds < 1) defaults.read_timeout_seconds = HttpDefaults{}.read_timeout_seconds;
  if (defaults.max_body_bytes < 1) defaults.max_body_bytes = HttpDefaults{}.max_body_bytes;
  current_defaults = std::move(defaults);
}

HttpDefaults http_defaults() {
  std::lock_guard lock(defaults_mutex);
  return current_defaults;
}

std::string header_value(const std::string& headers, const std::string& name) {
  for (const auto& line : split(headers, "\r\n")) {
    const auto colon = line.find(':');
    if (colon != std::string::npos && iequals(trim_blanks(std::string_view(line).substr(0, colon)), name))
      return trim(std::string_view(line).substr(colon + 1));
  }
  return {};
}

namespace http_detail {

// call_once makes concurrent first callers wait until the initialisation has finished, so no
// thread creates a handle halfway through it.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

curl_slist* prepare(CURL* curl, const std::string& url, const HttpRequestOptions& options, bool idle_timeout) {
  const HttpDefaults defaults = http_defaults();
  const long whole = options.timeout_seconds > 0 ? options.timeout_seconds : defaults.read_timeout_seconds;
  // Connecting never gets longer than the whole call: with a 5 second call and a 10 second connect
  // default, connect becomes 5.
  const long connect = std::min(
      options.connect_timeout_seconds > 0 ? options.connect_timeout_seconds : defaults.connect_timeout_seconds, whole);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  // A sixth redirect fails the transfer; as headers have arrived by then, failure_of reports it as
  // Read.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect);
  // Here whole is the longest silence, not the total: an hour of steady data passes, while staying
  // below 1 byte per second for that time aborts.
  if (idle_timeout) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, whole);
  } else {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, whole);
  }
  // Keeps curl from using signals for its timeouts, which would disturb other threads of the
  // process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (options.decode_content) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (options.keep_cookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  set_method(curl, options);
  // Order of choice: direct beats everything and also skips the proxy credentials, then the
  // request's own proxy, then the program's default.
  set_credentials(curl, options, options.direct ? std::string() : options.proxy.empty() ? defaults.proxy : options.proxy);
  // An empty proxy also passes by proxies named in the environment.
  if (options.direct) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // curl_slist_append copies each line, so the temporaries may go. The list stays null when there
  // are no headers, which curl_slist_free_all accepts.
  curl_slist* list = nullptr;
  for (const auto& [name, value] : options.headers)
    list = curl_slist_append(list, (value.empty() ? name + ":" : name + ": " + value).c_str());
  if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  return list;
}

// curl calls this once per header line, without a terminating zero. The full count is returned
// even for the dropped blank line, because any other number would abort the transfer. After a 302
// followed by a 200, only the lines of the 200 remain.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
  auto& headers = *static_cast<std::string*>(out);
  const std::string_view line(data, size * count);
  // A new status line starts the headers of the next response (redirects, 100 Continue, proxy tunnels).
  if (starts_with(line, "HTTP/")) headers.clear();
  if (line != "\r\n" && line != "\n") headers.append(line);
  return size * count;
}

HttpFailure failure_of(CURLcode code, bool got_headers) {
  switch (code) {
    case CURLE_OK:
      return HttpFailure::None;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpFailure::BadUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpFailure::Connect;
    case CURLE_SEND_ERROR:
      return HttpFailure::Send;
    default:
      // Remaining codes, timeouts among them, are told apart by progress: a timeout before the
      // first header is NoResponse, one in the middle of the body is Read.
      return got_headers ? HttpFailure::Read : HttpFailure::NoResponse;
  }
}

}  // namespace http_detail

HttpResult http_request(const std::string& url, const HttpRequestOptions& options) {
  http_detail::global_init_once();
  HttpResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "curl init failed";
    result.failure = HttpFailure::Setup;
    return result;
  }
  curl_slist* headers = http_detail::prepare(curl, url, options);
  BodySink sink{&result.body, options.max_body_bytes > 0 ? options.max_body_bytes : http_defaults().max_body_bytes};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, http_detail::collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  const CURLcode rc = curl_easy_perform(curl);
  // Asked for after failures too: a transfer cut off in its body still has a status, while one
  // that got no response leaves 0.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  if (rc == CURLE_OK) {
    result.ok = true;
  } else if (sink.over) {
    result.error = "response larger than " + std::to_string(sink.limit) + " bytes";
    result.failure = HttpFailure::TooLarge;
    result.body.clear();
  } else {
    result.error = curl_easy_strerror(rc);
    result.failure = http_detail::failure_of(rc, !result.headers.empty());
  }
  // curl uses the list without copying it, so it is freed after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace orvane
