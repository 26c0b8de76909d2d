// The maker's announcements: fetched from their pages, cached in files and
// fetched again after 30 days.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "loopback_server.h"
#include "storage/ini_file.h"

namespace orvane::test {
namespace {

constexpr std::int64_t kDay = 86400;

// A page on 127.0.0.1 that counts its visitors; it can be told to fail.
class FakeAnnouncementPage {
 public:
  explicit FakeAnnouncementPage(std::string html) : html_(std::move(html)) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/thread"; }
  int visits() const { return visits_; }
  void fail(bool failing) { failing_ = failing; }

 private:
  // One recv is enough, because the request's content plays no part in the reply. The visit is
  // counted before the reply is sent, so a caller that has received its answer also finds the
  // count raised.
  void serve(int client) {
    char buffer[4096];
    [[maybe_unused]] auto got = recv(client, buffer, sizeof buffer, 0);
    ++visits_;
    // Read once, so that the status line and the body agree even if fail() is called while this
    // request is being served.
    const bool failing = failing_;
    const std::string body = failing ? "down" : html_;
    const std::string reply = std::string(failing ? "HTTP/1.1 500 Down" : "HTTP/1.1 200 OK") +
                              "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // Without MSG_NOSIGNAL a client that has already hung up would raise SIGPIPE and end the whole
    // test process.
    [[maybe_unused]] auto sent = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  std::string html_;
  std::atomic<int> visits_{0};
  std::atomic<bool> failing_{false};
  // Declared last on purpose of order: members are built from top to bottom and destroyed in
  // reverse, so the callback finds the text, the counter and the flag alive for as long as the
  // server exists.
  LoopbackServer server_{[this](int client) { serve(client); }};
};

struct Route {
  std::string path;
  std::string cache_file;
  std::string refresh_key;
  std::string address_key;
};

// The keys follow no common pattern (the last refresh key has a prefix the others lack), so every
// row spells out its own names.
const std::vector<Route> kRoutes{
    {"/api/admin/jinshou", "禁售类目.html", "禁售类目", "公告地址_禁售类目"},
    {"/api/admin/gonggao", "平台公告.html", "平台公告", "公告地址_平台公告"},
    {"/api/admin/mazhifu", "码支付公告.html", "码支付公告", "公告地址_码支付公告"},
    {"/api/admin/mazhifu-yun", "云挂微信.html", "设置_云挂微信", "公告地址_云挂微信"},
};

class AnnouncementsTest : public SharedShopTest {
 protected:
  // Config.ini of the running shop, which reads it afresh on every call.
  static IniFile& config() {
    // One object serves all the tests, but its path is set on each call, so it follows whichever
    // shop the suite is running.
    static IniFile ini;
    ini.set_file(shop().data_dir() / "数据" / "Config.ini");
    return ini;
  }
  static std::string cache(const Route& route) { return read_file(shop().data_dir() / "数据" / route.cache_file); }
  // This is a real request: it may make the shop fetch the page and rewrite the cache, so its
  // place among the visit checks matters.
  static Json text_of(const Route& route) { return admin(route.path)["data"]["data"]; }
  // Backdates the last fetch: 31 days writes the current time less 31 * 86400 = 2678400 seconds.
  static void refreshed_days_ago(const Route& route, std::int64_t days) {
    config().write(route.refresh_key, std::to_string(std::time(nullptr) - days * kDay));
  }
};

TEST_F(AnnouncementsTest, EachRouteFetchesIntoItsOwnFile) {
  // The page probes the extraction: t_fx must not pass for t_f, a second class beside t_f must not
  // hide it, inner tags go while outer blanks stay, and only the first match counts. Hence " 规则一二
  // ".
  FakeAnnouncementPage page(R"(<html><body><p class="t_fx">no</p>)"
                            R"(<div class="post t_f"> 规则<b>一</b>二 </div><div class="t_f">second</div></body></html>)");
  for (const auto& route : kRoutes) {
    SCOPED_TRACE(route.path);
    std::filesystem::remove(shop().data_dir() / "数据" / route.cache_file);
    ASSERT_TRUE(config().write(route.address_key, page.url(), "程序设置"));
    // The four routes share one page, so each is judged by the increase and not by the total.
    const int before = page.visits();
    Json reply = admin(route.path);
    EXPECT_EQ(reply["code"], 0) << reply.dump();
    EXPECT_EQ(reply["message"], "获取成功");
    EXPECT_EQ(reply["data"]["data"], " 规则一二 ");
    EXPECT_EQ(page.visits(), before + 1);
    EXPECT_EQ(cache(route), " 规则一二 ");
    EXPECT_NEAR(std::stoll(config().read(route.refresh_key)), std::time(nullptr), 600);
    // The tests share one shop, and NoAddressMeansNoFetch sets no address itself: it relies on
    // this being emptied again.
    config().write(route.address_key, "", "程序设置");
  }
}

TEST_F(AnnouncementsTest, RefreshesAfterThirtyDaysAndKeepsTheCacheWhenTheFetchFails) {
  FakeAnnouncementPage page(R"(<div class="t_f">新公告</div>)");
  const Route& route = kRoutes[1];
  std::filesystem::remove(shop().data_dir() / "数据" / route.cache_file);
  config().write(route.address_key, page.url(), "程序设置");

  EXPECT_EQ(text_of(route), "新公告");
  EXPECT_EQ(page.visits(), 1);
  EXPECT_EQ(text_of(route), "新公告");
  EXPECT_EQ(page.visits(), 1);

  // 29 days old: the file answers.
  write_file(shop().data_dir() / "数据" / route.cache_file, "旧公告");
  // The file now holds a text the page never serves, so the answer shows which of the two it came
  // from.
  refreshed_days_ago(route, 29);
  EXPECT_EQ(text_of(route), "旧公告");
  EXPECT_EQ(page.visits(), 1);

  // 31 days old: fetched again.
  refreshed_days_ago(route, 31);
  EXPECT_EQ(text_of(route), "新公告");
  EXPECT_EQ(page.visits(), 2);

  // A failed fetch keeps the text and the refresh time, and is remembered for
  // a minute: the next calls answer the cached text without asking.
  page.fail(true);
  refreshed_days_ago(route, 31);
  // Kept to tell a failed fetch, which must leave this value alone, from the later successful one,
  // which must replace it.
  const std::string stale_time = config().read(route.refresh_key);
  EXPECT_EQ(text_of(route), "新公告");
  EXPECT_EQ(page.visits(), 3);
  EXPECT_EQ(cache(route), "新公告");
  EXPECT_EQ(config().read(route.refresh_key), stale_time);
  page.fail(false);
  EXPECT_EQ(text_of(route), "新公告");
  EXPECT_EQ(page.visits(), 3);
  EXPECT_EQ(config().read(route.refresh_key), stale_time);
  // Another address is fetched at once.
  FakeAnnouncementPage moved(R"(<div class="t_f">搬家公告</div>)");
  config().write(route.address_key, moved.url(), "程序设置");
  EXPECT_EQ(text_of(route), "搬家公告");
  EXPECT_EQ(moved.visits(), 1);
  EXPECT_NE(config().read(route.refresh_key), stale_time);
  config().write(route.address_key, "", "程序设置");
}

TEST_F(AnnouncementsTest, NoAddressMeansNoFetch) {
  const Route& route = kRoutes[2];
  // With neither a file nor an address the answer is still a success with empty text, and no empty
  // cache file may be left behind.
  std::filesystem::remove(shop().data_dir() / "数据" / route.cache_file);
  Json reply = admin(route.path);
  EXPECT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["data"]["data"], "");
  EXPECT_FALSE(std::filesystem::exists(shop().data_dir() / "数据" / route.cache_file));
}

}  // namespace
}  // namespace orvane::test
