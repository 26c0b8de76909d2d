// Starts a WebServer in-process on a free port and talks to it with libcurl.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "web/kit_session.h"
#include "api/reply.h"
#include "api/routes.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"
#include "web/server.h"
#include "web/server_static.h"
#include "web/templates.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct HttpResult {
  // Stays 0 when no reply arrived, which fails a comparison with a real status.
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  CURLcode code = CURLE_OK;
  // An absent header reads as empty text, so a test that expects "" is checking that the header
  // was not sent.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

size_t collect_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // libcurl stops the transfer with a write error unless the callback reports the full size as
  // taken.
  return size * count;
}

// Called for one header line at a time, the status line and the final blank line included. Those
// two have no colon and are passed over. Splitting at the first colon keeps later ones, as in
// dates and links.
size_t collect_header(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    // A header sent twice keeps its last value.
    static_cast<HttpResult*>(out)->headers[name] = value;
  }
  return size * count;
}

// One easy handle per call unless the caller passes its own (cookies).
HttpResult perform(CURL* curl, const std::string& url, const std::vector<std::string>& headers = {},
                   std::function<void(CURL*)> setup = {}) {
  HttpResult result;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  // These targets are local to the call and set anew each time, so a handle that is used again
  // does not write into an older result. Options set by the caller, such as cookies or a form,
  // stay on the handle.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  // libcurl does not copy the list. It has to outlive the transfer and is taken off the handle
  // before it is freed below.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // Runs last so that a test can override the defaults above.
  if (setup) setup(curl);
  result.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  return result;
}

HttpResult fetch(const std::string& url, const std::vector<std::string>& headers = {},
                 std::function<void(CURL*)> setup = {}) {
  CURL* curl = curl_easy_init();
  HttpResult result = perform(curl, url, headers, std::move(setup));
  curl_easy_cleanup(curl);
  return result;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream closes at the end of the statement, so the next request sees the whole file.
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Holds slow handlers until the test opens it (ten seconds at most).
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    // Notified after the lock is released, so a woken handler does not run straight into a held
    // mutex.
    changed_.notify_all();
  }
  // Runs on a server thread. The count goes up before the wait, so a test can see that a handler
  // has arrived even while the gate is closed.
  void pass() {
    std::unique_lock lock(mutex_);
    ++inside_;
    // The time limit lets a handler go on if a test forgets to open the gate, so that stopping the
    // server cannot hang for good.
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    --inside_;
  }
  int inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Open by default: a test that does not close the gate gets its answer from a slow route right
  // away.
  bool open_ = true;
  int inside_ = 0;
};

// Builds a site folder and a set of routes for a test and runs a real server on them. A test that
// needs other limits changes options_ and calls start_server again, which replaces the running
// server.
class WebServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvane-web-" + std::to_string(std::random_device{}()));
    web_ = root_ / "www";
    // Lies beside the site folder, not in it. Its text in a reply means that a path led out of the
    // site.
    write_file(root_ / "secret.txt", "TOP-SECRET");
    write_file(web_ / "hello.txt", "hello world");
    write_file(web_ / "404.html", "<h1>missing page</h1>");
    write_file(web_ / "docs" / "index.html", "<p>docs index</p>");
    write_file(web_ / "img" / "logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x'));
    write_file(web_ / "app.js", "console.log('x');");
    write_file(web_ / "中文.txt", "unicode name");
    std::string css;
    // Long enough that compression pays off, in contrast to the 11 bytes of hello.txt.
    for (int i = 0; i < 200; ++i) css += ".rule-" + std::to_string(i) + " { color: red; }\n";
    css_ = css;
    write_file(web_ / "style.css", css_);

    // Sends back what the server made of the request, so that a test can compare parameters and
    // files as JSON.
    auto echo = [this](Request& request, Response& response) {
      Json out = Json::object();
      out["params"] = request.params;
      out["method"] = request.method;
      out["client"] = request.client_address;
      Json files = Json::array();
      for (const auto& file : request.files) {
        // Handlers run on the server's threads while the test reads the same list from its own.
        std::lock_guard lock(mutex_);
        seen_temp_files_.push_back(file.temp_path);
        files.push_back({{"field", file.field},
                         {"name", file.file_name},
                         {"size", file.size},
                         {"content", read_file(file.temp_path)}});
      }
      out["files"] = files;
      response.body = out.dump();
      response.set_header("Content-Type", "application/json; charset=utf-8");
      return true;
    };
    // The tag in the third argument marks a route that takes files. The same handler without it
    // sits on the next path, so the two differ in nothing else.
    routes_.add("/api/echo", echo, {"upload"});
    routes_.add("/api/fields", echo);  // no upload tag: files are dropped
    routes_.add("/page", [](Request&, Response& response) {
      response.body = "a page";
      return true;
    });
    routes_.add("/api/plain", [](Request&, Response& response) {
      response.write_text("plain");
      return true;
    });
    routes_.add("/api/session/set", [](Request& request, Response& response) {
      request.set_session_value("Login", request.param("v"));
      return reply(response, "ok", kOk);
    });
    routes_.add("/api/session/get", [](Request& request, Response& response) {
      return reply(response, "ok", kOk, {{"v", request.session_value("Login")}});
    });
    // Shows that an exception leaving a handler becomes a reply and does not end the process.
    routes_.add("/api/throw", [](Request&, Response&) -> bool { throw std::runtime_error("x"); });
    routes_.add("/api/item/:id", [](Request& request, Response& response) {
      response.body = "item " + request.param("id");
      return true;
    });
    // Names a file and leaves it to the server to send it and to choose its type.
    routes_.add("/api/download", [this](Request&, Response& response) {
      response.file_path = (web_ / "hello.txt").string();
      return true;
    });
    // Keeps a worker busy for as long as the gate is closed. It is registered under the API prefix
    // and outside it because refusals look different there.
    auto slow = [this](Request&, Response& response) {
      gate_.pass();
      response.body = "slow done";
      return true;
    };
    routes_.add("/api/slow", slow);
    routes_.add("/slow", slow);
    routes_.add("^/admin", [](Request&, Response& response) {
      response.redirect("/admin/page/user/login.html");
      return true;
    });

    options_.address = "127.0.0.1";
    // With port 0 the system picks a free one, so test runs side by side do not collide. The
    // number is read back after the start.
    options_.port = 0;
    options_.threads = 2;
    options_.web_root = web_;
    options_.temp_dir = root_ / "tmp";
    options_.index_names = {"index.htm", "index.html"};
    // The three limits lie well apart (64, 16 and 256 KiB), so a body size between two of them
    // shows which limit was applied.
    options_.body_limit = 64 * 1024;
    options_.form_limit = 16 * 1024;
    options_.upload_limit = 256 * 1024;
    // Short, so that the test for idle connections does not have to wait long.
    options_.keep_alive_seconds = 1;
    options_.read_timeout_ms = 3000;
    options_.api_prefix = "/api";
    routes_.set_refusal_body(shop_refusal_body);
    start_server();
  }

  void start_server() {
    // The old server goes first, so that the two never run at once on the same routes and folder.
    server_.reset();
    server_ = std::make_unique<WebServer>(options_, routes_, templates_);
    ASSERT_TRUE(server_->start());
    // Has to follow the start, since the port changes with each one.
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
  }

  HttpResult post(const std::string& path, const std::string& content_type, const std::string& body) {
    return fetch(base_ + path, {"Content-Type: " + content_type}, [&](CURL* curl) {
      // The size is set before the body because libcurl copies that many bytes in the next call.
      // Otherwise it would stop at the first zero byte.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
    });
  }

  void TearDown() override {
    // Opened before the server stops, or a handler still waiting at the gate could hold up the
    // stop for up to ten seconds.
    gate_.open();
    // Stopped before the folder is removed, while the gate, the mutex and the list its handlers
    // use still exist. Plain destruction would run the other way, because those members are
    // declared after the server.
    server_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_, web_;
  ServerOptions options_;
  std::string css_;
  RouteTable routes_;
  TemplateStore templates_;
  std::unique_ptr<WebServer> server_;
  std::string base_;
  std::mutex mutex_;
  std::vector<std::string> seen_temp_files_;
  Gate gate_;
};

TEST_F(WebServerTest, ServesStaticFilesWithMimeTypes) {
  auto text = fetch(base_ + "/hello.txt");
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.body, "hello world");
  // Text types name their charset, images do not.
  EXPECT_EQ(text.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text.header("server"), "Orvane");
  EXPECT_EQ(text.header("accept-ranges"), "bytes");
  EXPECT_FALSE(text.header("last-modified").empty());
  EXPECT_FALSE(text.header("etag").empty());
  EXPECT_EQ(fetch(base_ + "/img/logo.png").header("content-type"), "image/png");
  EXPECT_EQ(fetch(base_ + "/app.js").header("content-type"), "text/javascript; charset=utf-8");
  // The escapes are the UTF-8 bytes of 中文, so the path has to be decoded before the file is looked
  // for.
  EXPECT_EQ(fetch(base_ + "/%E4%B8%AD%E6%96%87.txt").body, "unicode name");
}

TEST_F(WebServerTest, DirectoryServesIndexDocument) {
  // index.htm comes first in the list of index names but does not exist here, so the second name
  // is used.
  auto index = fetch(base_ + "/docs/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<p>docs index</p>");
  EXPECT_EQ(index.header("content-type"), "text/html; charset=utf-8");
  // Without the slash the directory is not a file; with no route it is a 404.
  EXPECT_EQ(fetch(base_ + "/docs").status, 404);
  // The web root has no index document, so "/" would go to the routes.
  EXPECT_EQ(fetch(base_ + "/").status, 404);
}

TEST_F(WebServerTest, UnknownPathGetsNotFoundPage) {
  auto missing = fetch(base_ + "/nothing/here.html");
  EXPECT_EQ(missing.status, 404);
  // The body is the site's own 404.html, yet the status must stay 404 and not become the 200 of a
  // found file.
  EXPECT_EQ(missing.body, "<h1>missing page</h1>");
  EXPECT_EQ(missing.header("content-type").rfind("text/html", 0), 0u);
}

TEST_F(WebServerTest, HeadHasHeadersWithoutBody) {
  // NOBODY makes curl send HEAD. The length must be that of the body a GET would have brought, for
  // files and for routes.
  auto head = fetch(base_ + "/hello.txt", {}, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); });
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "11");
  EXPECT_EQ(head.body, "");
  auto route = fetch(base_ + "/api/plain", {}, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); });
  EXPECT_EQ(route.status, 200);
  EXPECT_EQ(route.header("content-length"), "5");
  EXPECT_EQ(route.body, "");
}

TEST_F(WebServerTest, SingleRangeRequests) {
  auto part = fetch(base_ + "/hello.txt", {"Range: bytes=2-5"});
  EXPECT_EQ(part.status, 206);
  // Both ends are included: positions 2 to 5 of "hello world" are "llo " with the space.
  EXPECT_EQ(part.body, "llo ");
  EXPECT_EQ(part.header("content-range"), "bytes 2-5/11");
  // A leading minus means the last five bytes. An open end, as on the next line, means up to the
  // end of the file. Both give "world" here.
  EXPECT_EQ(fetch(base_ + "/hello.txt", {"Range: bytes=-5"}).body, "world");
  EXPECT_EQ(fetch(base_ + "/hello.txt", {"Range: bytes=6-"}).body, "world");
  auto beyond = fetch(base_ + "/hello.txt", {"Range: bytes=100-"});
  EXPECT_EQ(beyond.status, 416);
  // When the start lies past the end, the reply names just the total size, so the client can ask
  // again.
  EXPECT_EQ(beyond.header("content-range"), "bytes */11");
  // Several ranges are not supported: the whole file.
  auto multi = fetch(base_ + "/hello.txt", {"Range: bytes=0-1,3-4"});
  EXPECT_EQ(multi.status, 200);
  EXPECT_EQ(multi.body, "hello world");
}

TEST_F(WebServerTest, ConditionalRequestsGet304) {
  auto first = fetch(base_ + "/hello.txt");
  const std::string etag = first.header("etag");
  ASSERT_FALSE(etag.empty());
  // The tag is sent back as it came, quotes included.
  auto again = fetch(base_ + "/hello.txt", {"If-None-Match: " + etag});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(fetch(base_ + "/hello.txt", {"If-None-Match: \"other\""}).status, 200);
  // The same second counts as unchanged. The date of 1970 on the next line is older than the file
  // and so gets the whole file.
  EXPECT_EQ(fetch(base_ + "/hello.txt", {"If-Modified-Since: " + first.header("last-modified")}).status, 304);
  EXPECT_EQ(fetch(base_ + "/hello.txt", {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT"}).status, 200);
}

TEST_F(WebServerTest, GzipForTextWhenAccepted) {
  // This option makes curl ask for gzip and also unpack the reply. The headers therefore describe
  // the compressed form while the body is compared in plain.
  auto zipped = fetch(base_ + "/style.css", {}, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip"); });
  EXPECT_EQ(zipped.status, 200);
  EXPECT_EQ(zipped.header("content-encoding"), "gzip");
  EXPECT_EQ(zipped.header("vary"), "Accept-Encoding");
  EXPECT_LT(std::stoul(zipped.header("content-length")), css_.size());
  EXPECT_EQ(zipped.body, css_);  // curl decoded it
  // Served again from the cache, still right.
  auto cached = fetch(base_ + "/style.css", {}, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip"); });
  EXPECT_EQ(cached.body, css_);
  auto plain = fetch(base_ + "/style.css");
  // The compressed copy is already in the cache at this point and must not go to a client that did
  // not ask for it.
  EXPECT_EQ(plain.header("content-encoding"), "");
  EXPECT_EQ(plain.body, css_);
  // Small files and images are never compressed.
  auto small = fetch(base_ + "/hello.txt", {}, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip"); });
  EXPECT_EQ(small.header("content-encoding"), "");
  // A changed file is compressed anew.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_file(web_ / "style.css", css_ + "/* changed */");
  auto changed = fetch(base_ + "/style.css", {}, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip"); });
  // The old compressed copy has to be given up although the path is the same. The new file differs
  // in both time and length.
  EXPECT_EQ(changed.body, css_ + "/* changed */");
}

// A text file above the cache's single-file limit (an upload under file/,
// say) goes out as it is: never compressed on a request.
TEST_F(WebServerTest, LargeTextFilesAreNotGzippedOnTheFly) {
  // Lies between the two files below: 16 MiB is above the limit, about 512 KiB is under it.
  options_.static_cache_file_limit = 1024 * 1024;
  start_server();
  const std::string big(16 * 1024 * 1024, 't');
  write_file(web_ / "file" / "big.txt", big);
  std::string medium;
  while (medium.size() < 512 * 1024) medium += "line " + std::to_string(medium.size()) + "\n";
  write_file(web_ / "file" / "medium.txt", medium);
  const auto gzip = [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip"); };
  // Asked twice, so that a copy compressed and kept by the first request would show in the second.
  for (int i = 0; i < 2; ++i) {
    auto large = fetch(base_ + "/file/big.txt", {}, gzip);
    EXPECT_EQ(large.status, 200);
    EXPECT_EQ(large.header("content-encoding"), "");
    EXPECT_EQ(large.header("content-length"), std::to_string(big.size()));
    EXPECT_EQ(large.body.size(), big.size());
  }
  auto small = fetch(base_ + "/file/medium.txt", {}, gzip);
  EXPECT_EQ(small.header("content-encoding"), "gzip");
  // curl has unpacked it, so equal text shows that the compressed copy is complete.
  EXPECT_EQ(small.body, medium);
}

// Past its budget the cache drops what was used least recently, not everything.
TEST(ByteCacheTest, DropsTheLeastRecentlyUsedEntries) {
  // Room for exactly three entries of 100 bytes, so the fourth pushes one out.
  web_detail::ByteCache cache(300);
  auto bytes = [](char c) { return std::make_shared<const std::string>(100, c); };
  cache.store("a", 1, 100, bytes('a'));
  cache.store("b", 1, 100, bytes('b'));
  cache.store("c", 1, 100, bytes('c'));
  // A lookup counts as use. From oldest to newest the order is now b, c, a, and storing d removes
  // b. Without the lookup a would have gone.
  ASSERT_NE(cache.find("a", 1, 100), nullptr);  // a is now the most recent
  cache.store("d", 1, 100, bytes('d'));
  EXPECT_EQ(cache.find("b", 1, 100), nullptr) << "the least recently used went";
  for (const char* kept : {"a", "c", "d"}) EXPECT_NE(cache.find(kept, 1, 100), nullptr) << kept;
  // The total goes down with the entry removed and up with the one added: 300 - 100 + 100.
  EXPECT_EQ(cache.bytes(), 300u);
  // A changed file misses; an entry above the whole budget is not kept.
  EXPECT_EQ(cache.find("a", 2, 100), nullptr);
  // 400 bytes can never fit in 300. The entry is turned away before others are dropped for it,
  // which is why d is still found.
  cache.store("huge", 1, 400, std::make_shared<const std::string>(400, 'h'));
  EXPECT_EQ(cache.find("huge", 1, 400), nullptr);
  EXPECT_NE(cache.find("d", 1, 100), nullptr);
}

TEST_F(WebServerTest, PathTraversalIsRefused) {
  // The same climb written in different ways: plain, with escaped dots, and with an escaped slash,
  // which turns into a separator only after decoding.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/docs/../../secret.txt", "/..%2fsecret.txt",
                           "/docs/%2e%2e/%2e%2e/secret.txt"}) {
    // Without PATH_AS_IS curl would tidy up the dots itself and the server would not see them.
    auto result = fetch(base_ + path, {}, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L); });
    EXPECT_NE(result.status, 200) << path;
    EXPECT_EQ(result.body.find("TOP-SECRET"), std::string::npos) << path;
  }
  // A path cut at the zero byte would name hello.txt and be served.
  auto nul = fetch(base_ + "/hello.txt%00.png");
  EXPECT_NE(nul.status, 200);
  // Going up and down inside the root stays allowed.
  auto inside = fetch(base_ + "/docs/../hello.txt", {}, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L); });
  EXPECT_EQ(inside.body, "hello world");
}

TEST_F(WebServerTest, QueryJsonAndFormParameters) {
  auto query = Json::parse(fetch(base_ + "/api/echo?a=1&b=hello+world&c=%E4%B8%AD&d").body);
  // "+" reads as a space, escapes are decoded as UTF-8, and a name without "=" becomes an empty
  // value.
  EXPECT_EQ(query["params"], Json::parse(R"({"a":"1","b":"hello world","c":"中","d":""})"));
  EXPECT_EQ(query["client"], "127.0.0.1");
  EXPECT_EQ(query["method"], "GET");

  auto json = Json::parse(fetch(base_ + "/api/echo?a=q&keep=1", {"Content-Type: application/json"}, [](CURL* curl) {
                            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, R"({"a":7,"b":{"x":[1]},"c":"t"})");
                          }).body);
  // Where query and body share a name the body wins, so "a" is 7 and not "q". JSON values keep
  // their types, while those from the query are text.
  EXPECT_EQ(json["params"], Json::parse(R"({"a":7,"keep":"1","b":{"x":[1]},"c":"t"})"));
  EXPECT_EQ(json["method"], "POST");

  auto not_object = Json::parse(fetch(base_ + "/api/echo?x=1", {"Content-Type: application/json"}, [](CURL* curl) {
                                  curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, "[1,2]");
                                }).body);
  // A JSON body that is no object has no names to offer. It is passed over and the query remains.
  EXPECT_EQ(not_object["params"], Json::parse(R"({"x":"1"})"));

  auto form = Json::parse(fetch(base_ + "/api/echo?a=q", {}, [](CURL* curl) {
                            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, "a=x+y&b=%26%3D&c=");
                          }).body);
  // The escaped "&" and "=" must be decoded after the split into pairs, or they would break the
  // value apart.
  EXPECT_EQ(form["params"], Json::parse(R"({"a":"x y","b":"&=","c":""})"));

  EXPECT_EQ(fetch(base_ + "/api/item/42").body, "item 42");
}

TEST_F(WebServerTest, MultipartUploadUsesTempFileRemovedAfterwards) {
  // Holds line breaks and a line that begins like a boundary, so a parser that stops at the first
  // dashes would cut the file short.
  const std::string data = std::string("first\r\nsecond\r\n--x\r\n") + std::string(5000, 'z');
  CURL* curl = curl_easy_init();
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* field = curl_mime_addpart(mime);
  curl_mime_name(field, "title");
  curl_mime_data(field, "标题", CURL_ZERO_TERMINATED);
  curl_mimepart* file = curl_mime_addpart(mime);
  curl_mime_name(file, "file");
  curl_mime_filename(file, "a.txt");
  curl_mime_type(file, "text/plain");
  curl_mime_data(file, data.data(), data.size());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  // Title and query end up in the same parameters, the file in its own list.
  HttpResult result = perform(curl, base_ + "/api/echo?q=1");
  curl_easy_cleanup(curl);
  curl_mime_free(mime);
  ASSERT_EQ(result.status, 200) << result.body;
  auto echo = Json::parse(result.body);
  EXPECT_EQ(echo["params"], Json::parse(R"({"q":"1","title":"标题"})"));
  ASSERT_EQ(echo["files"].size(), 1u);
  EXPECT_EQ(echo["files"][0]["field"], "file");
  EXPECT_EQ(echo["files"][0]["name"], "a.txt");
  EXPECT_EQ(echo["files"][0]["size"], data.size());
  EXPECT_EQ(echo["files"][0]["content"], data);
  // The handler filled the list on another thread.
  std::lock_guard lock(mutex_);
  ASSERT_EQ(seen_temp_files_.size(), 1u);
  // Uploads go to the configured folder and not to the system's temporary one.
  EXPECT_EQ(fs::path(seen_temp_files_[0]).parent_path(), root_ / "tmp");
  // Removed once the reply is written, which may finish just after the client read it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(seen_temp_files_[0]) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(seen_temp_files_[0]));
}

TEST_F(WebServerTest, OversizedBodiesGet413) {
  // Refused by its declared length, whichever of the smaller limits applies first.
  const std::string big(100 * 1024, 'a');  // above body_limit (64 KiB)
  auto result = fetch(base_ + "/api/echo", {"Content-Type: application/x-www-form-urlencoded"}, [&](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(big.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, big.c_str());
  });
  EXPECT_EQ(result.status, 413);
  // The same size is fine as an upload (limit 256 KiB), but not 300 KiB.
  auto upload = [&](size_t size) {
    std::string data(size, 'u');
    CURL* curl = curl_easy_init();
    curl_mime* mime = curl_mime_init(curl);
    curl_mimepart* file = curl_mime_addpart(mime);
    curl_mime_name(file, "f");
    curl_mime_filename(file, "big.bin");
    curl_mime_data(file, data.data(), data.size());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    HttpResult result = perform(curl, base_ + "/api/echo");
    curl_easy_cleanup(curl);
    curl_mime_free(mime);
    return result;
  };
  // 100 KiB was too much as a form but lies below the 256 KiB of an upload route.
  EXPECT_EQ(upload(100 * 1024).status, 200);
  EXPECT_EQ(upload(300 * 1024).status, 413);
}

TEST_F(WebServerTest, RouteRepliesUseDefaultContentTypeAndCatchErrors) {
  auto plain = fetch(base_ + "/api/plain");
  EXPECT_EQ(plain.body, "plain");
  // Neither handler names a type. Below the API prefix the default is JSON, elsewhere it is HTML,
  // as the next line shows.
  EXPECT_EQ(plain.header("content-type"), "application/json; charset=utf-8");  // an API route
  EXPECT_EQ(fetch(base_ + "/page").header("content-type"), "text/html");
  EXPECT_EQ(plain.header("server"), "Orvane");
  auto thrown = fetch(base_ + "/api/throw");
  // API errors travel in the body: the status stays 200 and the code in the JSON tells the
  // failure. The text of the exception does not reach the client.
  EXPECT_EQ(thrown.status, 200);
  EXPECT_EQ(thrown.body, R"({"message":"服务器内部错误","code":2000,"data":{}})");
  auto redirect = fetch(base_ + "/admin");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("location"), "/admin/page/user/login.html");
  auto download = fetch(base_ + "/api/download");
  EXPECT_EQ(download.body, "hello world");
  // The type comes from the name of the file sent, not from the API default.
  EXPECT_EQ(download.header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(WebServerTest, SessionCookieSetAndReadBack) {
  CURL* curl = curl_easy_init();
  // Both calls have to use this handle, since the cookies are kept on it.
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // cookie engine on, no file
  auto set = perform(curl, base_ + "/api/session/set?v=abc");
  const std::string cookie = set.header("set-cookie");
  // rfind with position 0 tests the beginning of the text and nothing further on.
  EXPECT_EQ(cookie.rfind("JSTEESESSID=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("Path=/"), std::string::npos);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos);
  auto get = perform(curl, base_ + "/api/session/get");
  EXPECT_EQ(Json::parse(get.body)["data"]["v"], "abc");
  EXPECT_EQ(get.header("set-cookie"), "");  // known session: no new cookie
  curl_easy_cleanup(curl);
  // Unknown session ids are not adopted.
  auto forged = fetch(base_ + "/api/session/get", {"Cookie: JSTEESESSID=forged"});
  // The made-up id finds no session, so the value is empty.
  EXPECT_EQ(Json::parse(forged.body)["data"]["v"], "");
}

// Opens a raw connection for what curl cannot do: half requests, silence, or several requests at
// once. The caller owns the descriptor and closes it. A failure gives -1.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Reads give up after ten seconds, so a server that does not answer makes a test fail instead of
  // hanging it.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

TEST_F(WebServerTest, IdleKeepAliveConnectionIsClosed) {
  const int fd = connect_to(server_->port());
  ASSERT_GE(fd, 0);
  // HTTP/1.1 keeps the connection open unless told otherwise, so the server holds it for the idle
  // time of one second after its reply.
  const std::string request = "GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  const auto start = std::chrono::steady_clock::now();
  std::string received;
  char buffer[4096];
  ssize_t got;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<size_t>(got));
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(fd);
  // 0 means that the server closed. If it had not, the read would have run into its own ten
  // seconds and given -1.
  EXPECT_EQ(got, 0) << "the server should close the idle connection";
  EXPECT_NE(received.find("hello world"), std::string::npos);
  EXPECT_LT(waited, std::chrono::seconds(8));
}

TEST_F(WebServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  const int fd = connect_to(server_->port());
  ASSERT_GE(fd, 0);
  // Both requests go out in one send, so the second is already there when the first is answered
  // and must not be lost. Its "Connection: close" ends the read loop below.
  const std::string requests =
      "GET /hello.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /api/plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), 0), static_cast<ssize_t>(requests.size()));
  std::string received;
  char buffer[4096];
  ssize_t got;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  EXPECT_NE(received.find("hello world"), std::string::npos);
  EXPECT_NE(received.find("plain"), std::string::npos);
}

TEST_F(WebServerTest, PortInUseAndQuickStop) {
  ServerOptions options;
  options.address = "127.0.0.1";
  // The port of the server already running, so the second one cannot bind to it.
  options.port = server_->port();
  options.web_root = web_;
  WebServer second(options, routes_, templates_);
  EXPECT_FALSE(second.start());
  EXPECT_FALSE(second.running());

  const int idle = connect_to(server_->port());  // an idle client must not delay the stop
  const auto start = std::chrono::steady_clock::now();
  server_->stop();
  // Less than the read timeout of three seconds, so the stop cannot be waiting for the silent
  // client to run out of time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(server_->running());
  if (idle >= 0) ::close(idle);
}


// ---- hostile input --------------------------------------------------------

constexpr char kTooDeep[] = R"({"message":"请求参数嵌套过深","code":2002,"data":{}})";
// Compared byte for byte, so the order of message, code and data counts as well.
constexpr char kTooMany[] = R"({"message":"请求参数过多","code":2002,"data":{}})";

// Depth 2 gives {"a":{"a":1}}, that is one pair of braces per level.
std::string nested_object(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  text.append(static_cast<size_t>(depth), '}');
  return text;
}

TEST_F(WebServerTest, DeeplyNestedJsonIsRefusedWithoutHarm) {
  // Raised so that a body of 600 KiB passes the size checks. Under the usual limits it would get a
  // 413 and the nesting would not be looked at.
  options_.body_limit = 4 * 1024 * 1024;
  options_.form_limit = 1024 * 1024;
  start_server();
  // Left open on purpose: a parser that recurses would go 600 * 1024 levels down before it noticed
  // that the text is broken.
  const std::string brackets(600 * 1024, '[');
  auto deep = post("/api/plain", "application/json", brackets);
  EXPECT_EQ(deep.status, 200);
  EXPECT_EQ(deep.body, kTooDeep);
  EXPECT_EQ(deep.header("content-type"), "application/json; charset=utf-8");
  // Brackets inside strings do not count; the limit itself is allowed.
  EXPECT_EQ(post("/api/plain", "application/json", R"({"s":")" + std::string(1000, '[') + R"("})").body, "plain");
  // 64 levels are the most that is taken. The next line sends one more.
  EXPECT_EQ(post("/api/plain", "application/json", nested_object(64)).body, "plain");
  EXPECT_EQ(post("/api/plain", "text/plain", nested_object(65)).body, kTooDeep);  // sniffed as JSON by its "{"
  // Outside the API prefix the refusal is a plain status 400 and not a JSON answer with status
  // 200.
  EXPECT_EQ(post("/page", "application/json", brackets).status, 400);
  // Malformed but shallow JSON still just gives no parameters.
  EXPECT_EQ(Json::parse(post("/api/echo?q=1", "application/json", R"({"a":)").body)["params"],
            Json::parse(R"({"q":"1"})"));
  // A last request shows that the process is still there and answering.
  EXPECT_EQ(fetch(base_ + "/hello.txt").body, "hello world");
}

TEST_F(WebServerTest, ParameterCountIsCapped) {
  // pairs(3, false) gives "k0=1&k1=1&k2=1&". With same_key the name is "k" throughout. The "&" at
  // the end must not count as another parameter.
  auto pairs = [](int count, bool same_key) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (same_key ? std::string("k") : "k" + std::to_string(i)) + "=1&";
    return text;
  };
  auto keys = [](int count) {
    Json object = Json::object();
    for (int i = 0; i < count; ++i) object["k" + std::to_string(i)] = i;
    return object;
  };
  struct Case {
    const char* name;
    // Sends a request that holds exactly this many parameters, whatever their source.
    std::function<HttpResult(int)> send;
  };
  // Counted is what was sent, not what remains: a repeated key counts each time. In the nested
  // case "x" itself is one, so n - 1 keys go inside it. Query and form are added up: 1001 splits
  // into 500 and 501.
  const Case cases[] = {
      {"query", [&](int n) { return fetch(base_ + "/api/echo?" + pairs(n, false)); }},
      {"form", [&](int n) { return post("/api/echo", "application/x-www-form-urlencoded", pairs(n, false)); }},
      {"repeated key", [&](int n) { return post("/api/echo", "application/x-www-form-urlencoded", pairs(n, true)); }},
      {"json", [&](int n) { return post("/api/echo", "application/json", keys(n).dump()); }},
      {"nested json", [&](int n) { return post("/api/echo", "application/json", Json{{"x", keys(n - 1)}}.dump()); }},
      {"query and form",
       [&](int n) { return post("/api/echo?" + pairs(n / 2, false), "application/x-www-form-urlencoded", pairs(n - n / 2, true)); }},
  };
  for (const auto& c : cases) {
    // The thousandth parameter is allowed and the next one refused.
    auto allowed = c.send(1000);
    EXPECT_EQ(allowed.status, 200) << c.name;
    // With false as the last argument a reply that is no JSON does not throw. It yields a value
    // without "params", so the check fails with the text shown.
    EXPECT_TRUE(Json::parse(allowed.body, nullptr, false).contains("params")) << c.name << ": " << allowed.body.substr(0, 80);
    auto refused = c.send(1001);
    EXPECT_EQ(refused.body, kTooMany) << c.name;
  }
  // Repeated keys keep their first place and take the last value.
  EXPECT_EQ(Json::parse(post("/api/echo?a=1&b=2", "application/x-www-form-urlencoded", "a=3&c=4").body)["params"].dump(),
            R"({"a":"3","b":"2","c":"4"})");
}

TEST_F(WebServerTest, UnknownApiPathAnswersJson) {
  // The bare prefix belongs to the API too.
  for (const char* path : {"/api/nothing", "/api"}) {
    auto missing = fetch(base_ + path);
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.body, R"({"message":"接口不存在","code":404,"data":{}})") << path;
    EXPECT_EQ(missing.header("content-type"), "application/json; charset=utf-8") << path;
  }
  // The prefix has to end at a slash or at the end of the path. A longer word that begins with it
  // is an ordinary page.
  EXPECT_EQ(fetch(base_ + "/apiary").body, "<h1>missing page</h1>");
}

// Sends one text field and one file on the caller's handle, so several uploads can share it. The
// form must live until the transfer is over and is freed here. The next call attaches a new one.
HttpResult post_multipart(CURL* curl, const std::string& url, const std::string& data) {
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* field = curl_mime_addpart(mime);
  curl_mime_name(field, "title");
  curl_mime_data(field, "t", CURL_ZERO_TERMINATED);
  curl_mimepart* file = curl_mime_addpart(mime);
  curl_mime_name(file, "f");
  curl_mime_filename(file, "a.bin");
  curl_mime_data(file, data.data(), data.size());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  HttpResult result = perform(curl, url);
  curl_mime_free(mime);
  return result;
}

TEST_F(WebServerTest, BodiesHeldInMemoryOnlyUpToTheFormLimit) {
  // Lies between the two limits: what has to be parsed in memory is refused, while other content
  // passes.
  const std::string above_form(20 * 1024, 'a');  // form limit 16 KiB, body limit 64 KiB
  EXPECT_EQ(post("/api/echo", "application/x-www-form-urlencoded", "x=" + above_form).status, 413);
  EXPECT_EQ(post("/api/echo", "application/json", R"({"x":")" + above_form + R"("})").status, 413);
  // Other bodies may use the whole body limit, raw.
  auto raw = post("/api/echo", "text/xml", "<x>" + above_form + "</x>");
  EXPECT_EQ(raw.status, 200);
  // A body of another type is not taken apart, so no parameters come from it.
  EXPECT_EQ(Json::parse(raw.body)["params"], Json::object());

  CURL* curl = curl_easy_init();
  // Only an upload route takes files, up to the upload limit.
  auto upload = Json::parse(post_multipart(curl, base_ + "/api/echo", above_form).body);
  EXPECT_EQ(upload["files"].size(), 1u);
  EXPECT_EQ(upload["files"][0]["content"], above_form);
  // The route has no upload tag. The text field arrives, the file is left out, and the request as
  // a whole still succeeds.
  auto small = post_multipart(curl, base_ + "/api/fields", "tiny");
  EXPECT_EQ(small.status, 200);
  auto fields = Json::parse(small.body);
  EXPECT_EQ(fields["params"], Json::parse(R"({"title":"t"})"));
  EXPECT_EQ(fields["files"], Json::array());
  // Without the tag a multipart body is held to the form limit, so the 20 KiB that passed above
  // are refused here.
  EXPECT_EQ(post_multipart(curl, base_ + "/api/fields", above_form).status, 413);
  curl_easy_cleanup(curl);
}

TEST_F(WebServerTest, RepliesCarrySafetyHeaders) {
  write_file(web_ / "admin" / "page.html", "<p>admin</p>");
  struct Case {
    const char* path;
    const char* content_type;
    bool frame_denied;
  };
  // Covers the ways a reply can arise: text or JSON from a handler, a file named by a handler, a
  // static file and a redirect.
  const Case cases[] = {
      {"/api/plain", "application/json; charset=utf-8", false},
      {"/api/echo", "application/json; charset=utf-8", false},
      {"/api/download", "text/plain; charset=utf-8", false},
      {"/page", "text/html", false},
      {"/hello.txt", "text/plain; charset=utf-8", false},
      {"/admin/page.html", "text/html; charset=utf-8", true},
      {"/admin", "text/html", true},
  };
  for (const auto& c : cases) {
    auto result = fetch(base_ + c.path);
    EXPECT_EQ(result.header("content-type"), c.content_type) << c.path;
    EXPECT_EQ(result.header("x-content-type-options"), "nosniff") << c.path;
    // Framing is denied for the admin pages, whether they come from a file or from a route.
    // Elsewhere the header is left out.
    EXPECT_EQ(result.header("x-frame-options"), c.frame_denied ? "DENY" : "") << c.path;
  }
}

TEST_F(WebServerTest, LinksOutOfTheSiteAreNotServed) {
  write_file(root_ / "www-other" / "near.txt", "NEAR-SECRET");  // shares the site folder's name as a prefix
  // Three ways out by link: straight to a file, through a linked folder, and to a neighbour whose
  // path begins with the same letters as the site's. A comparison by bare prefix would let the
  // last one pass.
  fs::create_symlink(root_ / "secret.txt", web_ / "passwd.txt");
  fs::create_directory_symlink(root_, web_ / "up");
  fs::create_symlink(root_ / "www-other" / "near.txt", web_ / "near.txt");
  fs::create_symlink(web_ / "hello.txt", web_ / "alias.txt");
  for (const char* path : {"/passwd.txt", "/up/secret.txt", "/near.txt"}) {
    auto result = fetch(base_ + path);
    // Answered just like a missing file, so the reply does not tell that something is there.
    EXPECT_EQ(result.status, 404) << path;
    EXPECT_EQ(result.body, "<h1>missing page</h1>") << path;
  }
  EXPECT_EQ(fetch(base_ + "/alias.txt").body, "hello world");  // a link inside the site is fine
}

// What a path led to is remembered, yet every change in the site folder is
// seen by the next request: files appearing, changing, vanishing, and a file
// swapped for a link out of the site.
TEST_F(WebServerTest, RememberedPathsFollowChangesInTheSiteFolder) {
  // Joins status and body so that one comparison covers both.
  const auto body_of = [&](const std::string& path) {
    auto result = fetch(base_ + path);
    return std::to_string(result.status) + " " + result.body;
  };
  const std::string missing = "404 <h1>missing page</h1>";
  // The second request may be answered from memory. That memory must not outlast the creation of
  // the file below.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(body_of("/later.txt"), missing);
  write_file(web_ / "later.txt", "first");
  EXPECT_EQ(body_of("/later.txt"), "200 first");
  EXPECT_EQ(body_of("/later.txt"), "200 first");
  write_file(web_ / "later.txt", "second");
  EXPECT_EQ(body_of("/later.txt"), "200 second");
  fs::remove(web_ / "later.txt");
  EXPECT_EQ(body_of("/later.txt"), missing);

  // Not just the file but both folders above it are missing at first, so the change that matters
  // happens higher up.
  EXPECT_EQ(body_of("/new/deep/file.txt"), missing);
  write_file(web_ / "new" / "deep" / "file.txt", "deep");
  EXPECT_EQ(body_of("/new/deep/file.txt"), "200 deep");

  EXPECT_EQ(body_of("/docs/"), "200 <p>docs index</p>");
  // Here the path asked for is the folder while the change is in a file it led to.
  write_file(web_ / "docs" / "index.html", "<p>new index</p>");
  EXPECT_EQ(body_of("/docs/"), "200 <p>new index</p>");

  write_file(web_ / "swap.txt", "inside");
  EXPECT_EQ(body_of("/swap.txt"), "200 inside");
  fs::remove(web_ / "swap.txt");
  // The path is the same and was served a moment ago, so the check against leaving the site has to
  // be made again for the link.
  fs::create_symlink(root_ / "secret.txt", web_ / "swap.txt");
  EXPECT_EQ(body_of("/swap.txt"), missing);
}

// ---- slow handlers and slow clients ---------------------------------------

constexpr char kBusy[] = R"({"message":"服务器繁忙，请稍后再试","code":503,"data":{}})";

TEST_F(WebServerTest, BusyWorkersLeaveStaticFilesServedAndRefusePastTheQueue) {
  // One worker and one waiting place: of four slow requests two find room and two do not. Which
  // ones depends on the order of arrival.
  options_.threads = 1;
  options_.queue_limit = 1;
  options_.retry_after_seconds = 7;
  start_server();
  // Closed before the clients start, or the first request could finish and make room for a third.
  gate_.close();
  // One request runs, one waits for the worker, the other two are refused at once.
  const std::vector<std::string> paths = {"/api/slow", "/slow", "/api/slow", "/slow"};
  std::vector<HttpResult> results(paths.size());
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (size_t i = 0; i < paths.size(); ++i) {
    clients.emplace_back([&, i] {
      // Each thread writes its own element, so the results need no lock until they are read after
      // the join.
      results[i] = fetch(base_ + paths[i]);
      if (results[i].status == 503) ++refused;
    });
  }
  // Shorter than the ten seconds a handler waits at the gate, so the one inside is still held when
  // the checks run.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while ((refused.load() < 2 || gate_.inside() < 1) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(refused.load(), 2);
  EXPECT_EQ(gate_.inside(), 1);
  // If static files needed a worker, this request would be queued behind the slow ones or refused.
  const auto file = fetch(base_ + "/hello.txt");  // the worker is still held
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "hello world");
  EXPECT_EQ(gate_.inside(), 1);
  // Must come before the joins, since two of the clients are still waiting for their replies.
  gate_.open();
  for (auto& client : clients) client.join();

  int served = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto& result = results[i];
    if (result.status != 503) {
      EXPECT_EQ(result.status, 200) << paths[i];
      EXPECT_EQ(result.body, "slow done") << paths[i];
      ++served;
      continue;
    }
    const bool api = paths[i].rfind("/api/", 0) == 0;
    // The wait advised to the client comes from the options. Its odd value shows that it is not a
    // built-in number.
    EXPECT_EQ(result.header("retry-after"), "7") << paths[i];
    // The refusal follows the path: JSON in the API's form below its prefix, plain text elsewhere.
    EXPECT_EQ(result.body, api ? kBusy : "503 Service Unavailable") << paths[i];
    EXPECT_EQ(result.header("content-type"),
              api ? "application/json; charset=utf-8" : "text/plain; charset=utf-8") << paths[i];
  }
  EXPECT_EQ(served, 2);
}

// Sends `head`, then one more byte every 100 ms until the server closes the
// connection (true) or `limit` passes (false).
bool closed_while_trickling(std::uint16_t port, const std::string& head, std::chrono::seconds limit) {
  const int fd = connect_to(port);
  if (fd < 0) return false;
  // A first send that fails or falls short counts as closed. MSG_NOSIGNAL turns the signal for a
  // broken connection, which would end the test process, into an ordinary error.
  bool closed = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size());
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!closed && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[512];
    // Looks without waiting. 0 is a close by the server, EAGAIN means that nothing has come yet,
    // and other errors mean the connection is gone. Bytes of a reply are thrown away and the
    // trickle goes on.
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      closed = true;
    } else if (::send(fd, "a", 1, MSG_NOSIGNAL) != 1) {
      closed = true;
    }
  }
  ::close(fd);
  return closed;
}

TEST_F(WebServerTest, TrickledRequestsAreCutOff) {
  options_.header_timeout_seconds = 1;
  options_.body_min_rate = 1000;  // 1000 bytes: due two seconds after the header, grace included
  options_.body_grace_seconds = 1;
  options_.read_timeout_ms = 3000;  // each single byte comes well within it
  start_server();
  struct Case {
    const char* name;
    std::string head;
  };
  // The first request stays in its header for good. The second has a whole header and promises
  // 1000 bytes, of which about ten arrive each second.
  const Case cases[] = {
      {"header", "GET /hello.txt HTTP/1.1\r\nHost: x\r\nX-Slow: "},
      {"body", "POST /page HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n"},
  };
  for (const auto& c : cases) {
    // Ten seconds are far more than either deadline, so a slow machine does not spoil the result.
    EXPECT_TRUE(closed_while_trickling(server_->port(), c.head, std::chrono::seconds(10))) << c.name;
  }
}

// A partial send counts as a failure. The texts here are short enough to go out in one piece.
bool send_text(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads until `marker` has arrived; false when the connection ends or stalls first.
bool read_until(int fd, const std::string& marker) {
  std::string received;
  char buffer[4096];
  // Searches everything received so far, because a marker may be split between two reads.
  while (received.find(marker) == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    received.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// True when the server closed the connection without sending anything more.
bool closed_by_server(int fd) {
  char buffer[256];
  const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
  // Closing a socket that still holds unread data can reach the peer as a reset, so that counts as
  // well. Running into the ten-second limit gives another error and so false.
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

// Like connect_to, but from a chosen source address, so that one machine can appear as several
// clients. The local port stays 0 and is picked by the system.
int connect_from(std::uint16_t port, const char* source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The source has to be fixed before connecting, as connect would choose one itself.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// Past the cap the connection that waited longest without a whole header
// makes room; connections in the middle of a request are never closed for it.
TEST_F(WebServerTest, ConnectionCapClosesConnectionsWithoutAWholeHeaderFirst) {
  options_.max_connections = 2;
  // The timeouts are longer than the test takes, so a connection that closes does so because of
  // the cap.
  options_.keep_alive_seconds = 30;
  options_.read_timeout_ms = 10000;
  options_.upload_limit = 1024 * 1024;
  start_server();
  const std::uint16_t port = server_->port();
  const std::string get_and_close = "GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

  const int oldest = connect_to(port);
  ASSERT_TRUE(send_text(oldest, "GET /hello.txt HTTP/1.1\r\nHost: x\r\n"));  // half a header
  // The pauses make sure the connections are accepted in this order, which decides who counts as
  // the oldest.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int younger = connect_to(port);  // nothing sent yet
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The third connection with room for two. Having sent half a header does not protect the oldest
  // one.
  const int newcomer = connect_to(port);
  ASSERT_TRUE(send_text(newcomer, get_and_close));
  EXPECT_TRUE(read_until(newcomer, "hello world"));
  EXPECT_TRUE(closed_by_server(oldest)) << "the oldest without a whole header makes room";
  // Still usable, so just one connection was closed to make room.
  EXPECT_TRUE(send_text(younger, get_and_close));
  EXPECT_TRUE(read_until(younger, "hello world"));
  for (const int fd : {oldest, younger, newcomer}) ::close(fd);

  // Two connections in the middle of their bodies: a newcomer is closed at once.
  const std::string body_head =
      "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
      "Content-Length: 1000\r\n\r\n--b";
  // The three sockets above are closed by now, so these two fill the cap again.
  const int first = connect_to(port);
  const int second = connect_to(port);
  ASSERT_TRUE(send_text(first, body_head));
  ASSERT_TRUE(send_text(second, body_head));
  // Gives the server time to read both headers. Before that the two would count as connections
  // that may be closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int refused = connect_to(port);
  // Nobody can make room, so this time the newcomer is the one to go.
  EXPECT_TRUE(closed_by_server(refused));
  for (const int fd : {first, second, refused}) ::close(fd);
}

// Idle sockets from one address turn nobody else away: past its own cap the
// address is refused, and past the overall cap its idle sockets make room.
TEST_F(WebServerTest, IdleSocketsOfOneAddressLeaveOtherAddressesServed) {
  struct Case {
    const char* name;
    std::size_t per_address;
    std::size_t overall;
  };
  // In the first case an address may hold 64 connections of 1000. In the second its own cap is 0,
  // which sets no bound, so the 2000 sockets run into the overall 100.
  for (const Case& c : {Case{"per-address cap", 64, 1000}, Case{"overall cap", 0, 100}}) {
    options_.max_connections = c.overall;
    options_.max_connections_per_address = c.per_address;
    options_.trusted_proxies = {"192.0.2.1"};  // the test's own address counts
    // Longer than the test needs, so the idle sockets do not go away on their own and free places.
    options_.header_timeout_seconds = 60;
    start_server();
    const std::uint16_t port = server_->port();
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
      // A connect can succeed even if the server closes the socket right after, so the descriptor
      // is kept in both cases.
      const int fd = connect_from(port, "127.0.0.1");
      if (fd >= 0) idle.push_back(fd);
    }
    int served = 0;
    // Each client finishes before the next begins, so the second address holds one connection at a
    // time and stays under its own cap.
    for (int i = 0; i < 60; ++i) {
      const int fd = connect_from(port, "127.0.0.2");
      // A refused connect is left out of the count and so shows up as fewer than 60.
      if (fd < 0) continue;
      if (send_text(fd, "GET /hello.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") &&
          read_until(fd, "hello world"))
        ++served;
      ::close(fd);
    }
    EXPECT_EQ(served, 60) << c.name;
    for (const int fd : idle) ::close(fd);
  }
}

// Behind a trusted proxy the client is the address its header names; any
// other peer is who its socket says.
TEST_F(WebServerTest, ClientAddressComesFromTrustedProxiesOnly) {
  struct Case {
    const char* source;
    std::vector<std::string> headers;
    const char* client;
  };
  const Case cases[] = {
      {"127.0.0.1", {}, "127.0.0.1"},
      {"127.0.0.1", {"X-Real-IP: 203.0.113.5"}, "203.0.113.5"},
      {"127.0.0.1", {"X-Forwarded-For: 10.1.1.1, 198.51.100.7"}, "198.51.100.7"},
      {"127.0.0.1", {"X-Real-IP: 203.0.113.5", "X-Forwarded-For: 198.51.100.7"}, "203.0.113.5"},
      {"127.0.0.1", {"X-Real-IP: not-an-address"}, "127.0.0.1"},
      {"127.0.0.2", {"X-Real-IP: 203.0.113.5"}, "127.0.0.2"},
      {"127.0.0.2", {"X-Forwarded-For: 198.51.100.7"}, "127.0.0.2"},
  };
  for (const auto& c : cases) {
    // The prefix "host!" tells curl to read the rest as an address and not as the name of a
    // network device.
    const std::string interface = std::string("host!") + c.source;
    auto reply = fetch(base_ + "/api/echo", c.headers,
                       [&](CURL* curl) { curl_easy_setopt(curl, CURLOPT_INTERFACE, interface.c_str()); });
    ASSERT_EQ(reply.status, 200) << c.source;
    EXPECT_EQ(Json::parse(reply.body)["client"], c.client) << c.source << " " << Json(c.headers).dump();
  }
}

// The body deadline grows with the bytes that arrived: a trickle under a
// large declared length is cut soon after the grace period, while the same
// length sent at a normal rate is taken.
TEST_F(WebServerTest, BodyDeadlineGrowsWithBytesReceivedNotTheDeclaredLength) {
  // By the declared length alone the deadline would be 4194304 / 4096 = 1024 seconds away. About
  // ten bytes a second earn next to nothing, so the cut comes soon after the ten seconds of grace.
  options_.body_min_rate = 4096;
  options_.body_grace_seconds = 10;
  options_.header_timeout_seconds = 10;
  // A byte arrives each 100 ms, so this timeout between reads does not fire and the cut must come
  // from the deadline.
  options_.read_timeout_ms = 3000;
  options_.upload_limit = 8 * 1024 * 1024;
  start_server();
  const std::string head =
      "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
      "Content-Length: 4194304\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_while_trickling(server_->port(), head, std::chrono::seconds(40)));
  // A bound between the ten seconds expected and the 1024 that the declared length would allow.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // Slightly under 4 MiB, so that with the multipart lines around it the body is about as long as
  // the one declared above.
  const std::string data(4 * 1024 * 1024 - 200, 'd');
  CURL* curl = curl_easy_init();
  auto whole = post_multipart(curl, base_ + "/api/echo", data);
  curl_easy_cleanup(curl);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(Json::parse(whole.body)["files"][0]["size"], data.size());
}

// A caller the route refuses is answered from the header; a length above the
// route's limit is refused before a byte of the body is read.
TEST_F(WebServerTest, BodiesAreJudgedByTheirRouteBeforeTheyAreRead) {
  // 50 MiB fit under this limit, so the first request below is turned away by the route's own
  // check and not for its size.
  options_.upload_limit = 64 * 1024 * 1024;
  options_.form_limit = 4 * 1024 * 1024;
  options_.body_limit = 16 * 1024 * 1024;
  routes_.add_guarded(
      "/api/guarded/upload",
      [](Request& request, Response& response) {
        // Runs with the header alone. True lets the request go on to the handler. False means that
        // the reply is already written and the upload is not wanted.
        if (request.header("token") == "good") return true;
        reply(response, "请登录后上传文件", kLoginNeeded);
        return false;
      },
      [](Request&, Response& response) { return reply(response, "上传完成", kOk); }, {"upload"});
  start_server();
  struct Case {
    const char* name;
    std::string head;
    const char* answer;  // text the answer holds
  };
  // No body follows any of these headers, so an answer shows that the server did not wait for one.
  // The two lengths of 16 MiB equal body_limit and do not exceed it. What refuses them is the form
  // limit of 4 MiB, which holds for a route without uploads.
  const Case cases[] = {
      {"refused upload of 50 MB",
       "POST /api/guarded/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
       "Content-Length: 52428800\r\n\r\n",
       "请登录后上传文件"},
      {"16 MB of JSON to a route without uploads",
       "POST /api/fields HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
       "Content-Length: 16777216\r\n\r\n",
       "413"},
      {"16 MB raw to a route without uploads",
       "POST /api/fields HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
       "Content-Length: 16777216\r\n\r\n",
       "413"},
  };
  for (const auto& c : cases) {
    const int fd = connect_to(server_->port());
    ASSERT_TRUE(send_text(fd, c.head)) << c.name;
    const auto start = std::chrono::steady_clock::now();
    // The marker is a part of the reply: the message from the check, or the status number.
    EXPECT_TRUE(read_until(fd, c.answer)) << c.name;
    // Closed (after a short drain), never waiting for the body.
    char buffer[4096];
    ssize_t got = 1;
    while (got > 0) got = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 is an orderly close. A reset would give -1 and could cost the client the answer before it
    // had read it.
    EXPECT_EQ(got, 0) << c.name;
    // Lower than the ten seconds after which the socket's own read gives up, so the close has to
    // come from the server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << c.name;
    ::close(fd);
  }
  // With the right token the same route takes its upload.
  CURL* curl = curl_easy_init();
  // The header that the route's check looks for. It is the one thing that separates this request
  // from the refused upload, apart from the size.
  curl_slist* list = curl_slist_append(nullptr, "token: good");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* file = curl_mime_addpart(mime);
  curl_mime_name(file, "f");
  curl_mime_filename(file, "a.bin");
  curl_mime_data(file, "abc", 3);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  std::string body;
  // The text made here is gone after this statement. That is fine because libcurl keeps its own
  // copy of a URL.
  curl_easy_setopt(curl, CURLOPT_URL, (base_ + "/api/guarded/upload").c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  EXPECT_NE(body.find("上传完成"), std::string::npos) << body;
  // The form and the header list are freed after the transfer, which reads both.
  curl_mime_free(mime);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
}

}  // namespace
}  // namespace orvane
