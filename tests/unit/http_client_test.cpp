/*
 * Runs the HTTP layers against a real server on the loopback address and checks both what is sent
 * and what comes back. Most tests build a raw answer with response(), hand it to a FakePage, make
 * the call under test against the page's URL, then compare the result and, where the outgoing side
 * matters, last_request(). The server's handler shares that request with the test body, so a mutex
 * guards it. Cookie merging, the cookie jar, Base64 and the regex wrapper are checked as plain
 * calls without a server.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "../api/loopback_server.h"
#include "integrations/cookies.h"
#include "integrations/download_session.h"
#include "integrations/http_client.h"
#include "integrations/http_fetch.h"
#include "storage_test_support.h"
#include "util/base64.h"
#include "util/regex_matcher.h"

namespace orvane {
namespace {

using testing_support::read_text;
using testing_support::TempDir;

// Reads one request: the head and as much body as Content-Length announces.
std::string read_request(int client) {
  std::string data;
  std::size_t head_end = std::string::npos;
  std::size_t wanted = 0;
  // Until the blank line is found head_end is npos, and the first condition keeps it out of the
  // sum. Then the target is the head, 4 bytes of blank line and the body: a 100-byte head with
  // Content-Length 3 needs 107.
  while (head_end == std::string::npos || data.size() < head_end + 4 + wanted) {
    pollfd p{client, POLLIN, 0};
    // Ten seconds of silence, an error or a closed peer end the loop, and the caller gets whatever
    // arrived so far.
    if (poll(&p, 1, 10000) <= 0) break;
    char chunk[4096];
    const ssize_t n = recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      const auto length = data.find("Content-Length:");
      // A match past head_end would be body text. 15 is the length of the name with its colon, and
      // strtoul skips the blank after it. Without the header wanted stays 0 and the head alone
      // completes the request.
      if (length != std::string::npos && length < head_end) wanted = std::strtoul(data.c_str() + length + 15, nullptr, 10);
    }
  }
  return data;
}

bool send_all(int client, std::string_view data) {
  while (!data.empty()) {
    // One send may take only part of the data, so the view shrinks by what was accepted.
    // MSG_NOSIGNAL makes writing to a closed connection an error result; a SIGPIPE would end the
    // whole test program.
    const ssize_t n = send(client, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Answers every request with the same raw response and remembers the last request.
class FakePage {
 public:
  explicit FakePage(std::string response)
      : response_(std::move(response)), server_([this](int client) {
          const std::string request = read_request(client);
          {
            // Stored before the answer goes out, so a test that already has its answer finds the
            // matching request.
            std::lock_guard lock(mutex_);
            last_request_ = request;
          }
          send_all(client, response_);
        }) {}

  std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::string url(const std::string& path = "/page") const { return "http://" + address() + path; }
  std::string last_request() const {
    std::lock_guard lock(mutex_);
    return last_request_;
  }

 private:
  std::string response_;
  mutable std::mutex mutex_;
  std::string last_request_;
  // Declared last so that it is built after the members its handler uses and destroyed before
  // them.
  test::LoopbackServer server_;
};

std::string response(std::string_view head, std::string_view body) {
  return std::string(head) + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

// A port nothing listens on.
int closed_port() {
  // Destroyed on return, once port() has been read, which leaves a number that was valid a moment
  // ago and now refuses connections.
  test::LoopbackServer server([](int) {});
  return server.port();
}

TEST(HttpFetch, PageTextFollowsTheMetaCharsetOnly) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
  struct Case {
    std::string content_type;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"text/html", "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\"></head>" + gbk,
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\"></head>中文"},
      {"text/html; charset=utf-8", "<META charset='GB2312'>" + gbk, "<META charset='GB2312'>中文"},
      {"text/html", "<meta charset=\"utf-8\">中文", "<meta charset=\"utf-8\">中文"},
      // Without a meta tag the bytes come back as they are, whatever the header says.
      {"text/html; charset=gbk", "<p>" + gbk, "<p>" + gbk},
  };
  for (const auto& c : cases) {
    FakePage page(response("HTTP/1.1 200 OK\r\nContent-Type: " + c.content_type + "\r\n", c.body));
    FetchOptions options{.url = page.url()};
    EXPECT_EQ(http_fetch(options), c.expected) << c.body;
    EXPECT_EQ(options.status, "200 OK");
    // The raw bytes stay unconverted: in the first case the returned text ends in UTF-8, these
    // still end in D6 D0 CE C4.
    EXPECT_EQ(options.body_bytes, c.body);
  }
}

TEST(HttpFetch, DefaultHeadersGiveWayToExtraOnes) {
  FakePage page(response("HTTP/1.1 200 OK\r\n", "ok"));
  // The lower-case user-agent must displace the default one, so header names are matched
  // regardless of case. Lines are separated by CRLF, with none needed at the end.
  FetchOptions options{.url = page.url(), .method = 1, .body = "a=1", .cookies = "sid=7",
                       .extra_headers = "user-agent: x\r\nX-Trace: 9"};
  EXPECT_EQ(http_fetch(options), "ok");
  const std::string request = page.last_request();
  EXPECT_TRUE(request.starts_with("POST /page HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("user-agent: x\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("Mozilla"), std::string::npos) << request;
  for (const char* line : {"X-Trace: 9\r\n", "Accept-Language: zh-cn\r\n", "Cookie: sid=7\r\n",
                           "Content-Type: application/x-www-form-urlencoded\r\n"})
    EXPECT_NE(request.find(line), std::string::npos) << line << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\na=1")) << request;

  // With no referer given, the request names its own URL as Referer. The caller's Accept replaces
  // the default instead of joining it.
  ComFetchOptions com{.url = page.url("/x?y=1"), .extra_headers = "Accept: text/plain"};
  EXPECT_EQ(http_fetch_com(com), "ok");
  EXPECT_EQ(com.status, 200);
  const std::string com_request = page.last_request();
  EXPECT_NE(com_request.find("Referer: " + page.url("/x?y=1") + "\r\n"), std::string::npos) << com_request;
  EXPECT_NE(com_request.find("Accept: text/plain\r\n"), std::string::npos) << com_request;
  EXPECT_EQ(com_request.find("Accept: */*"), std::string::npos) << com_request;
}

TEST(HttpFetch, ReadsCookiesLocationAndStatusOfTheResponse) {
  FakePage page(response(
      "HTTP/1.1 302 Found\r\nSet-Cookie: sid=abc; Path=/\r\nset-cookie: t=x==; HttpOnly\r\n"
      "Set-Cookie: old=deleted; Max-Age=0\r\nLocation: /next?a=1\r\n",
      ""));
  FetchOptions options{.url = page.url(), .cookies = "a=1; sid=zz; old=5", .no_redirect = true};
  EXPECT_EQ(http_fetch(options), "");
  EXPECT_EQ(options.status, "302 Found");
  EXPECT_EQ(options.location, "/next?a=1");
  // Attributes are dropped, the header name matches in either case, and t keeps the equals signs
  // of its value. Without merging, old=deleted is passed on as it came.
  EXPECT_EQ(options.returned_cookies, "sid=abc; t=x==; old=deleted");
  options.merge_cookies = true;
  http_fetch(options);
  // Merged with the sent cookies, the returned sid wins over zz, old vanishes along with its
  // deletion mark, and a, which the answer does not name, goes last.
  EXPECT_EQ(options.returned_cookies, "sid=abc; t=x==; a=1");
}

TEST(HttpFetch, FailuresGiveTheirStatusAndNoBody) {
  FetchOptions refused{.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/"};
  EXPECT_EQ(http_fetch(refused), "");
  EXPECT_TRUE(refused.status.starts_with("703 ")) << refused.status;
  EXPECT_EQ(refused.body_bytes, "");
  FetchOptions bad{.url = "ftp://127.0.0.1/file"};
  EXPECT_EQ(http_fetch(bad), "");
  EXPECT_TRUE(bad.status.starts_with("701 ")) << bad.status;
  EXPECT_EQ(remote_file_size(refused.url), 0);
}

// Gateways, the supplier, the tool list and the maker's pages all call
// through here: an answer past the cap fails the call and keeps nothing.
TEST(HttpClient, AnswersPastTheSizeCapFailTheCall) {
  // 5 MiB lies above the default cap and below the 6 MiB allowed further down, so the same page
  // first fails and then succeeds.
  FakePage page(response("HTTP/1.1 200 OK\r\n", std::string(5 * 1024 * 1024, 'x')));
  HttpResult capped = http_request(page.url());
  EXPECT_FALSE(capped.ok);
  EXPECT_EQ(capped.failure, HttpFailure::TooLarge);
  EXPECT_EQ(capped.body, "");
  FetchOptions fetched{.url = page.url()};
  EXPECT_EQ(http_fetch(fetched), "");
  EXPECT_TRUE(fetched.status.starts_with("714 ")) << fetched.status;

  HttpRequestOptions larger;
  larger.max_body_bytes = 6 * 1024 * 1024;
  HttpResult taken = http_request(page.url(), larger);
  EXPECT_TRUE(taken.ok) << taken.error;
  EXPECT_EQ(taken.body.size(), 5u * 1024 * 1024);
}

TEST(HttpFetch, RemoteFileSizeIsTheContentLengthOfAHead) {
  FakePage page("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(remote_file_size(page.url()), 5000);
  EXPECT_TRUE(page.last_request().starts_with("HEAD /page ")) << page.last_request();
}

TEST(HttpFetch, ProxyIsTheCallsOwnElseTheProgramDefault) {
  FakePage proxy(response("HTTP/1.1 200 OK\r\n", "via proxy"));
  // shop.test has no site behind it, so the answer can only come from the proxy, which receives
  // the full URL in the request line instead of just the path.
  ComFetchOptions com{.url = "http://shop.test/a", .proxy = proxy.address(), .proxy_user = "u", .proxy_password = "p"};
  EXPECT_EQ(http_fetch_com(com), "via proxy");
  EXPECT_TRUE(proxy.last_request().starts_with("GET http://shop.test/a HTTP/1.1\r\n")) << proxy.last_request();
  EXPECT_NE(proxy.last_request().find("Proxy-Authorization: Basic " + base64_encode("u:p") + "\r\n"),
            std::string::npos);

  // The defaults outlive a single call. Clearing them in a destructor covers every way out of the
  // test; otherwise later calls would go to a proxy that is gone.
  struct RestoreDefaults {
    ~RestoreDefaults() { set_http_defaults({}); }
  } restore;
  set_http_defaults({.proxy = proxy.address()});
  const HttpResult result = http_get("http://shop.test/b");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.body, "via proxy");
  EXPECT_TRUE(proxy.last_request().starts_with("GET http://shop.test/b HTTP/1.1\r\n")) << proxy.last_request();
}

TEST(Cookies, MergeKeepsReturnedThenUnnamedSent) {
  struct Case {
    std::string sent, returned, expected;
  };
  // First case, step by step: the returned b=3 leads, c=deleted is left out, the sent b=2 yields
  // to the returned b, and a=1 follows.
  const Case cases[] = {
      {"a=1; b=2", "b=3; c=deleted", "b=3; a=1"},
      {"a=1", "", "a=1"},
      {"", "x=1;y=2", "x=1; y=2"},
      {"a=1; c=4", "c=deleted", "a=1"},        // a deleted cookie is no longer sent
      {" a = 1 ;a=1", "b=2; b=2", "b=2; a=1"},  // blanks dropped, repeats once
  };
  for (const auto& c : cases) EXPECT_EQ(merge_cookies(c.sent, c.returned), c.expected) << c.sent << " | " << c.returned;
}

TEST(Cookies, JarFollowsSetCookieLinesPerHost) {
  CookieJar jar;
  jar.update("a.test", "HTTP/1.1 200 OK\r\nSet-Cookie: sid=1; Path=/\r\nSet-Cookie: k=v==\r\nSet-Cookie: gone=x\r\n");
  // Replaces sid, removes gone and leaves k alone, since this answer does not name it.
  jar.update("a.test", "HTTP/1.1 200 OK\r\nSet-Cookie: sid=2\r\nSet-Cookie: gone=deleted; Max-Age=0\r\n");
  jar.update("b.test", "HTTP/1.1 200 OK\r\nSet-Cookie: other=1\r\n");
  EXPECT_EQ(jar.cookies("a.test"), "k=v==; sid=2");
  EXPECT_EQ(jar.cookies("b.test"), "other=1");
  EXPECT_EQ(jar.cookies("c.test"), "");
}

TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
  // The last input contains a zero byte, so its length is given; the literal alone would stop
  // after two bytes. Its first two 6-bit groups are 62 and 63, which encode as + and /.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {"user:pa ss", "dXNlcjpwYSBzcw=="}, {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(base64_encode(bytes), expected) << bytes;
}

TEST(RegexMatcherTest, DefaultsAreCaseInsensitiveMultiLineAndGlobal) {
  RegexMatcher all("^id=(\\d+)");
  // The third id is not at a line start and does not count. Matches are numbered from 0 and groups
  // from 1; a group the pattern lacks reads as empty text.
  EXPECT_EQ(all.execute("ID=1\nid=22\nx id=3"), 2u);
  EXPECT_EQ(all.match(1), "id=22");
  EXPECT_EQ(all.sub_match(0, 1), "1");
  EXPECT_EQ(all.sub_match(0, 2), "");
  EXPECT_EQ(all.replace("id=1\nid=2", "n$1"), "n1\nn2");

  // With the flags set, ID fails on case and id=22 is not at the start of the text, so nothing
  // matches. Later only the first hit is counted and replaced.
  RegexMatcher strict("^id=(\\d+)", true, true, true);
  EXPECT_EQ(strict.execute("ID=1\nid=22"), 0u);
  EXPECT_EQ(strict.execute("id=5\nid=6"), 1u);
  EXPECT_EQ(strict.replace("id=1 id=2", "n"), "n id=2");
  EXPECT_FALSE(RegexMatcher("(").valid());
}

TEST(DownloadSessionTest, ResponseTextNeedsTheWholeBody) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  // Here the charset of the Content-Type header does count, unlike in http_fetch. The last answer
  // announces 100 bytes and delivers 10: send() still succeeds and the headers are readable, but
  // the cut-off text is withheld.
  const Case cases[] = {
      {response("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=gbk\r\n", "\xD6\xD0"), "中"},
      {response("HTTP/1.1 200 OK\r\n", "<meta charset=utf-8>ok"), "<meta charset=utf-8>ok"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly ten b", ""},
  };
  for (const auto& c : cases) {
    FakePage page(c.raw);
    DownloadSession session;
    ASSERT_TRUE(session.open(page.url(), "get"));
    ASSERT_TRUE(session.send());
    EXPECT_TRUE(session.response_headers().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(session.response_text(), c.expected) << c.raw;
  }
}

TEST(DownloadSessionTest, ResumesAPartialFileAndReportsProgress) {
  std::string whole(5000, '\0');
  // The running alphabet exposes a bad join: byte 999 is l, so byte 1000 must be m.
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>('a' + i % 26);
  FakePage page(response("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\n"
                         "Set-Cookie: dl=1\r\n",
                         whole.substr(1000)));
  TempDir dir;
  {
    // The inner scope closes the stream, so the 1000 bytes are written out before the session
    // continues the file.
    std::ofstream part(dir.path() / "update.bin", std::ios::binary);
    part << whole.substr(0, 1000);
  }
  CookieJar jar;
  DownloadSession session(jar);
  ASSERT_TRUE(session.open(page.url("/files/update.bin"), "GET", 60000));
  session.add_default_headers();
  session.set_header("Range", "bytes=1000-");
  ASSERT_TRUE(session.send());
  // Starting at -1, last_remaining can only become 0 through the callback. Progress covers the
  // whole file: 1000 bytes present plus 4000 received make 5000.
  std::int64_t last_total = 0, last_so_far = 0, last_remaining = -1;
  EXPECT_TRUE(session.download_to_file(dir.path().string(), "update.bin", 1,
                                       [&](std::int64_t total, std::int64_t so_far, std::int64_t remaining) {
                                         last_total = total;
                                         last_so_far = so_far;
                                         last_remaining = remaining;
                                       }));
  EXPECT_EQ(read_text(dir.path() / "update.bin"), whole);
  EXPECT_EQ(last_total, 5000);
  EXPECT_EQ(last_so_far, 5000);
  EXPECT_EQ(last_remaining, 0);
  EXPECT_NE(page.last_request().find("Range: bytes=1000-\r\n"), std::string::npos) << page.last_request();
  EXPECT_EQ(session.cookies_of_host(), "dl=1");
}

TEST(DownloadSessionTest, CloseFromAnotherThreadStopsTheDownload) {
  constexpr std::size_t kTotal = 16u << 20;
  // These come before the server because its handler holds references to them and must not outlive
  // them.
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  test::LoopbackServer server([&](int client) {
    read_request(client);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kTotal) + "\r\n\r\n";
    const std::string block(1u << 20, 'x');
    send_all(client, head);
    for (int i = 0; i < 3; ++i) send_all(client, block);
    {
      // The rest only once the session is closed, so the download is still running then.
      std::unique_lock lock(mutex);
      // The predicate also catches a close that happened before the wait began, and the time limit
      // keeps the handler from waiting forever.
      changed.wait_for(lock, std::chrono::seconds(60), [&] { return closed; });
    }
    for (std::size_t sent = 3u << 20; sent < kTotal && send_all(client, block); sent += block.size()) {
    }
  });
  TempDir dir;
  DownloadSession session;
  ASSERT_TRUE(session.open("http://127.0.0.1:" + std::to_string(server.port()) + "/big", "GET"));
  ASSERT_TRUE(session.send());
  std::atomic<bool> started{false};
  std::atomic<bool> returned{false};
  // Waiting for the first progress report makes the close hit a running download. The returned
  // flag is the way out if the download ends without reporting; without it join() would never come
  // back.
  std::thread closer([&] {
    while (!started && !returned) std::this_thread::yield();
    session.close();
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  });
  const bool finished = session.download_to_file(dir.path().string(), "big.bin", 2,
                                                 [&](std::int64_t, std::int64_t, std::int64_t) { started = true; });
  returned = true;
  closer.join();
  EXPECT_FALSE(finished);
  EXPECT_TRUE(session.is_closed());
  EXPECT_LT(std::filesystem::file_size(dir.path() / "big.bin"), kTotal);
}

}  // namespace
}  // namespace orvane
