#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integrations/cookies.h"
#include "integrations/http_client.h"

namespace orvane {

// One request at a time in steps: open, set headers, send, then read the
// body as text or stream it into a file (with resume). close() may be called
// from another thread to stop a running download; everything else belongs to
// the thread that uses the session.
class DownloadSession {
 public:
  // Called after every chunk: total size, bytes so far, bytes remaining.
  using Progress = std::function<void(std::int64_t total, std::int64_t so_far, std::int64_t remaining)>;

  explicit DownloadSession(CookieJar& jar = CookieJar::shared());
  ~DownloadSession();
  DownloadSession(const DownloadSession&) = delete;
  DownloadSession& operator=(const DownloadSession&) = delete;

  // Forgets any earlier request; false when the URL is not http(s).
  bool open(const std::string& url, const std::string& method, long timeout_ms = 0, const std::string& user = {},
            const std::string& password = {}, bool no_redirect = false);
  bool open_via_proxy(const std::string& url, const std::string& method, const std::string& proxy,
                      const std::string& proxy_user = {}, const std::string& proxy_password = {},
                      long timeout_ms = kProxyTimeoutMs, const std::string& user = {},
                      const std::string& password = {}, bool no_redirect = false);
  void close();
  bool is_closed() const { return closed_; }

  // Timeouts for sessions opened later without one of their own.
  static void set_session_timeouts(long milliseconds);
  // Connect, and the longest wait for data, of this request.
  void set_timeouts(long milliseconds);
  void set_follow_redirects(bool follow);
  void set_server_credentials(const std::string& user, const std::string& password);
  void set_proxy_credentials(const std::string& user, const std::string& password);

  // Adds or replaces the header; an empty value changes nothing.
  void set_header(const std::string& name, const std::string& value);
  // Sends the header without a value, which suppresses it.
  void remove_header(const std::string& name);
  // "Name: value" lines separated by CR LF, and a Cookie header when cookies are given.
  void add_headers(std::string_view header_text, const std::string& cookies = {});
  void add_default_headers();

  const std::string& response_headers() const { return response_headers_; }
  std::string cookies_of_host() const { return jar_.cookies(host_); }
  std::string location() const;

  // Sends the request and waits for the response headers (the body waits for
  // response_text or download_to_file); the jar takes the response's cookies.
  bool send(std::string_view body = {});
  // The whole body as UTF-8 text; empty when it is shorter or longer than its Content-Length.
  std::string response_text();
  // Streams the body into directory/file_name, appending when the response
  // continues a partial file (Content-Range). True when the whole body arrived.
  bool download_to_file(const std::string& directory, const std::string& file_name, int buffer_mb,
                        const Progress& progress = {});

  static constexpr long kProxyTimeoutMs = 60000;

 private:
  struct Transfer;
  bool begin(const std::string& url, const std::string& method, long timeout_ms, const std::string& user,
             const std::string& password, bool no_redirect);
  void release();

  CookieJar& jar_;
  std::atomic<bool> closed_{true};
  std::string url_;
  std::string host_;
  HttpRequestOptions request_;
  std::string response_headers_;
  Transfer* transfer_ = nullptr;
  static std::atomic<long> session_timeout_ms_;
};

}  // namespace orvane
