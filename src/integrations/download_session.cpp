/*
 * Drives one HTTP request at a time in separate steps: open it, set headers, send, then read the
 * body as text or into a file. Opening resets the request and sending returns as soon as the
 * headers are in, with the body held back inside libcurl until a reader supplies a sink. The body
 * can be read once, since reading runs the transfer to its end. The next open or send discards the
 * previous transfer. Cookies go to and come from the jar by host.
 */
#include "integrations/download_session.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "integrations/http_curl.h"
#include "integrations/http_fetch.h"
#include "util/encoding.h"
#include "util/strings.h"

namespace orvane {

// Default in milliseconds, shared by all sessions, for an open without a positive timeout of its
// own.
std::atomic<long> DownloadSession::session_timeout_ms_{0};

// One libcurl transfer driven step by step through a multi handle, so the
// body can wait (paused inside libcurl) until the caller says where it goes.
struct DownloadSession::Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  std::string response_headers;
  std::function<bool(std::string_view)> sink;  // false stops the transfer
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Transfer() {
    // The easy handle must leave the multi handle before either is cleaned up, and the header list
    // is freed last because the easy handle refers to it.
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }

  static size_t on_write(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    if (!t.sink) {
      t.paused = true;
      // After a pause libcurl keeps this chunk and delivers it again on resuming, so the first
      // bytes of the body are not lost.
      return CURL_WRITEFUNC_PAUSE;
    }
    // Returning fewer bytes than were offered makes libcurl end the transfer with a write error;
    // that is how a sink stops it.
    return t.sink(std::string_view(data, size * count)) ? size * count : 0;
  }

  // Runs the transfer until it ends or `enough` holds.
  template <typename Enough>
  void pump(Enough enough) {
    while (!done && !enough()) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        done = true;
        // A failure of the multi handle produces no message with a result, so one is set here to
        // keep the transfer from looking successful.
        result = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        done = true;
        result = message->data.result;
      }
      // Checks again before waiting, because the callbacks may have paused the transfer during the
      // step above; without this send could sit in the poll for nothing.
      if (done || enough()) break;
      // Sleeps until there is socket activity, for at most 500 ms.
      curl_multi_poll(multi, nullptr, 0, 500, nullptr);
    }
  }

  // Hands the body to the sink until the transfer ends.
  void drain(std::function<bool(std::string_view)> into) {
    // The sink has to be in place before resuming, since curl_easy_pause may call on_write at
    // once. The flag is cleared first for the same reason.
    sink = std::move(into);
    if (paused) {
      paused = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    // Never enough, so this runs to the end of the transfer. A response without a body is already
    // done and skips the loop.
    pump([] { return false; });
    // The sinks capture local variables of the caller, so none may stay behind after the return.
    sink = nullptr;
  }

  long status() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

namespace {

// Rounds up, so 1 ms becomes 1 s and 1500 ms become 2 s; rounding down would turn a short timeout
// into 0. Zero and negative values give 0.
long seconds_of(long milliseconds) { return milliseconds > 0 ? (milliseconds + 999) / 1000 : 0; }

// Host of an http(s) URL; empty when the URL is anything else.
std::string http_host(const std::string& url) {
  CURLU* parts = curl_url();
  std::string host;
  // Both start as null so they can be freed whichever of the calls below fails.
  char* scheme = nullptr;
  char* name = nullptr;
  if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parts, CURLUPART_HOST, &name, 0) == CURLUE_OK) {
    const std::string s = to_lower(scheme);
    if (s == "http" || s == "https") host = name;
  }
  curl_free(scheme);
  curl_free(name);
  curl_url_cleanup(parts);
  return host;
}

// Start offset and total size of the body: from "Content-Range: bytes a-b/total", else Content-Length.
std::pair<std::int64_t, std::int64_t> body_range(const std::string& headers) {
  const std::string range = header_value(headers, "Content-Range");
  if (starts_with(range, "bytes")) {
    const std::string_view span = trim_blanks(std::string_view(range).substr(5));
    const auto slash = span.find('/');
    const std::int64_t total = slash == std::string_view::npos ? 0 : to_int64(span.substr(slash + 1));
    // "bytes 100-199/200" gives start 100 and total 200; without a slash the total is 0.
    return {to_int64(span), total};
  }
  return {0, to_int64(header_value(headers, "Content-Length"))};
}

}  // namespace

DownloadSession::DownloadSession(CookieJar& jar) : jar_(jar) { http_detail::global_init_once(); }

DownloadSession::~DownloadSession() { release(); }

void DownloadSession::release() {
  delete transfer_;
  transfer_ = nullptr;
}

bool DownloadSession::begin(const std::string& url, const std::string& method, long timeout_ms,
                            const std::string& user, const std::string& password, bool no_redirect) {
  // Marks the session closed until the URL has been accepted, so after a failed open send refuses
  // to run.
  closed_ = true;
  release();
  response_headers_.clear();
  host_ = http_host(url);
  if (host_.empty()) return false;
  url_ = url;
  // Starts from a fresh request, so headers, proxy and credentials of the previous one do not
  // carry over. Headers must therefore be set after opening.
  request_ = HttpRequestOptions{};
  request_.method = to_upper(method.empty() ? "GET" : method);
  // Byte counts must match Content-Length and Content-Range.
  request_.decode_content = false;
  set_timeouts(timeout_ms > 0 ? timeout_ms : session_timeout_ms_.load());
  set_server_credentials(user, password);
  request_.follow_redirects = !no_redirect;
  closed_ = false;
  return true;
}

bool DownloadSession::open(const std::string& url, const std::string& method, long timeout_ms,
                           const std::string& user, const std::string& password, bool no_redirect) {
  return begin(url, method, timeout_ms, user, password, no_redirect);
}

bool DownloadSession::open_via_proxy(const std::string& url, const std::string& method, const std::string& proxy,
                                     const std::string& proxy_user, const std::string& proxy_password,
                                     long timeout_ms, const std::string& user, const std::string& password,
                                     bool no_redirect) {
  if (!begin(url, method, timeout_ms, user, password, no_redirect)) return false;
  // Set after begin, which would otherwise reset the proxy.
  request_.proxy = proxy;
  set_proxy_credentials(proxy_user, proxy_password);
  return true;
}

// Only raises a flag. The transfer is freed later by release, not under a download that is still
// running; download_to_file looks at the flag after each full buffer.
void DownloadSession::close() { closed_ = true; }

void DownloadSession::set_session_timeouts(long milliseconds) { session_timeout_ms_ = std::max(0L, milliseconds); }

void DownloadSession::set_timeouts(long milliseconds) {
  request_.timeout_seconds = seconds_of(milliseconds);
  // The same limit applies to connecting and to the whole transfer.
  request_.connect_timeout_seconds = request_.timeout_seconds;
}

void DownloadSession::set_follow_redirects(bool follow) { request_.follow_redirects = follow; }

void DownloadSession::set_server_credentials(const std::string& user, const std::string& password) {
  request_.user = user;
  request_.password = password;
}

void DownloadSession::set_proxy_credentials(const std::string& user, const std::string& password) {
  request_.proxy_user = user;
  request_.proxy_password = password;
}

void DownloadSession::set_header(const std::string& name, const std::string& value) {
  // An empty value leaves an existing header as it is; it does not remove it.
  if (value.empty() || name.empty()) return;
  for (auto& [present, old] : request_.headers) {
    if (!iequals(present, name)) continue;
    old = value;
    return;
  }
  request_.headers.emplace_back(name, value);
}

void DownloadSession::remove_header(const std::string& name) {
  std::erase_if(request_.headers, [&](const auto& header) { return iequals(header.first, name); });
  // The entry with an empty value makes the name count as present, so add_default_headers does not
  // bring it back. A later set_header with a value fills the same entry.
  request_.headers.emplace_back(name, "");
}

void DownloadSession::add_headers(std::string_view header_text, const std::string& cookies) {
  for (const auto& line : split(header_text, "\r\n")) {
    // Splits at the first colon, so values such as times or URLs keep theirs; lines without a
    // colon are skipped.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    set_header(std::string(trim_blanks(std::string_view(line).substr(0, colon))),
               trim(std::string_view(line).substr(colon + 1)));
  }
  // Comes last, so cookies given here replace a Cookie line in the text; an empty string leaves
  // that line in force.
  set_header("Cookie", cookies);
}

void DownloadSession::add_default_headers() {
  static const std::pair<const char*, const char*> kDefaults[] = {
      {"User-Agent", "Mozilla/5.0 (compatible; MSIE 11.0; Windows NT 6.1)"},
      {"Accept", "text/html, application/xhtml+xml, */*"},
      {"Accept-Language", "zh-cn"},
      {"Cache-Control", "no-cache"},
      {"Connection", "keep-alive"},
      {"Content-Type", "application/x-www-form-urlencoded"},
  };
  // Defaults fill gaps only, so this belongs after the caller's own headers and before send.
  auto missing = [this](std::string_view name) {
    return std::none_of(request_.headers.begin(), request_.headers.end(),
                        [&](const auto& header) { return iequals(header.first, name); });
  };
  for (const auto& [name, value] : kDefaults)
    if (missing(name)) request_.headers.emplace_back(name, value);
  const std::string cookies = jar_.cookies(host_);
  // A Cookie header set by the caller wins over the jar as a whole; the two are not merged.
  if (!cookies.empty() && missing("Cookie")) request_.headers.emplace_back("Cookie", cookies);
}

std::string DownloadSession::location() const { return header_value(response_headers_, "Location"); }

bool DownloadSession::send(std::string_view body) {
  // The old transfer goes first, even when the session turns out to be closed, so no earlier body
  // can be read after a failed send.
  release();
  response_headers_.clear();
  if (closed_) return false;
  request_.body = body;
  transfer_ = new Transfer;
  Transfer& t = *transfer_;
  t.easy = curl_easy_init();
  t.multi = curl_multi_init();
  if (!t.easy || !t.multi) return false;
  t.headers = http_detail::prepare(t.easy, url_, request_, true);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, Transfer::on_write);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, transfer_);
  curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, http_detail::collect_header);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t.response_headers);
  curl_multi_add_handle(t.multi, t.easy);
  // Stops at the first piece of the body, or at the end when there is none; by then the headers
  // are complete.
  t.pump([&t] { return t.paused; });
  response_headers_ = t.response_headers;
  // No headers means no response at all. Any status, such as 404, still counts as sent, and the
  // readers judge the rest.
  if (response_headers_.empty()) return false;
  jar_.update(host_, response_headers_);
  return true;
}

std::string DownloadSession::response_text() {
  if (!transfer_ || closed_) return {};
  std::string body;
  transfer_->drain([&body](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  // A body cut off by an error or timeout is dropped, not returned in part.
  if (transfer_->result != CURLE_OK) return {};
  const std::string length = header_value(response_headers_, "Content-Length");
  // The comparison holds because begin turned content decoding off, so the received bytes are
  // those the server counted. Without a Content-Length it is skipped.
  if (!length.empty() && to_int64(length) != static_cast<std::int64_t>(body.size())) return {};
  return page_text(body, declared_charset(response_headers_, body));
}

bool DownloadSession::download_to_file(const std::string& directory, const std::string& file_name, int buffer_mb,
                                       const Progress& progress) {
  if (!transfer_ || closed_) return false;
  // An error page is not the file: leave what is on disk alone.
  const long status = transfer_->status();
  if (status < 200 || status >= 300) return false;
  std::error_code error;
  const std::filesystem::path folder = utf8_path(directory);
  std::filesystem::create_directories(folder, error);
  if (error) return false;

  // The buffer is kept between 2 and 256 MB, and the shift by 20 turns MB into bytes: 2 becomes
  // 2097152.
  const std::size_t buffer_bytes = static_cast<std::size_t>(std::clamp(buffer_mb, 2, 256)) << 20;
  const auto [start, total] = body_range(response_headers_);
  // A reply that starts at byte 100 of 200 is appended, relying on the file to hold the first 100
  // already. A start of 0, or one equal to the total, writes the file anew.
  const bool resume = start > 0 && start != total;
  std::ofstream file(folder / utf8_path(file_name), std::ios::binary | (resume ? std::ios::app : std::ios::trunc));
  if (!file) return false;

  std::string buffer;
  std::int64_t received = 0;
  bool stopped = false;
  transfer_->drain([&](std::string_view chunk) {
    buffer.append(chunk);
    received += static_cast<std::int64_t>(chunk.size());
    // Reports total, done and left, counting the part already on disk: start 100 and a 50 byte
    // chunk of 200 give 200, 150 and 50.
    if (progress) progress(total, start + received, total - (start + received));
    if (buffer.size() < buffer_bytes) return true;
    file.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
    // A close from another thread is seen here, once the buffer is on disk.
    stopped = !file || closed_;
    // False makes on_write return 0, which ends the transfer.
    return !stopped;
  });
  // Writes the rest that did not fill a buffer; after a stop the buffer is already empty.
  file.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  // Closing before the check below lets a failed final flush show in the stream state.
  file.close();
  return !stopped && file && transfer_->result == CURLE_OK;
}

}  // namespace orvane
