// Requests that only the kit's session cookie identifies, as the shop's own
// pages and as other sites' pages and links send them, over real HTTP.
#include <gtest/gtest.h>

#include "api_test_support.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// Checks when a session cookie alone may change data: on a POST whose Origin, or Referer when no
// Origin is sent, belongs to the shop. A token header works on a GET and from another site too,
// since a browser does not attach it by itself. admin_login supplies both credentials, set_money
// sends one balance change with chosen headers, and money_of reads the balance from the database,
// so a refusal is judged by its effect as well as its code. The shop is shared, so
// restart_with_domain leaves its setting in place for later tests.
struct Login {
  std::string cookie;  // "NAME=value"
  std::string token;
};

class CrossSite : public SharedShopTest {
 protected:
  // The administrator's own login: its cookie and its token.
  static Login admin_login() {
    HttpReply reply =
        shop().post("/api/user/login", {{"user", "owner519"}, {"password", "owner519"}, {"type", "admin"}});
    const std::string set_cookie = reply.header("set-cookie");
    // Drops the attributes after the first semicolon, since a browser sends back just NAME=value.
    // Without a semicolon, find gives npos and substr keeps the whole text.
    return {set_cookie.substr(0, set_cookie.find(';')), reply.json()["data"].value("token", "")};
  }

  static std::int64_t money_of(std::int64_t id) {
    return scalar("SELECT money FROM user WHERE id=" + std::to_string(id));
  }

  // A balance change sent as a GET link or a POST with the given headers.
  static Json set_money(const std::string& method, std::int64_t id, std::int64_t money,
                        std::vector<std::string> headers) {
    HttpCall call;
    call.method = method;
    call.headers = std::move(headers);
    std::string url = shop().url("/api/user/add");
    // A GET carries the same two values in its query that a POST carries in its JSON body, so the
    // outcome turns on method and headers.
    if (method == "GET") {
      url += "?id=" + std::to_string(id) + "&money=" + std::to_string(money);
    } else {
      call.body = Json({{"id", id}, {"money", money}}).dump();
      call.headers.push_back("Content-Type: application/json");
    }
    return http(url, call).json();
  }

  static void restart_with_domain(const std::string& domain) {
    shop().stop();
    edit_settings_document(shop(), "WebConf", {{"domain", domain}});
    ASSERT_TRUE(shop().start()) << shop().output();
  }
};

TEST_F(CrossSite, CookieActsOnlyOnPostsFromTheShopsOwnPages) {
  const Buyer target = make_buyer(shop(), "xsite01", 100);
  ASSERT_GT(target.id, 0);
  // One log-in serves the whole table: the cookie refused in the early rows is accepted in later
  // ones, so the refusals come from method and origin.
  const Login login = admin_login();
  ASSERT_FALSE(login.cookie.empty());
  ASSERT_FALSE(login.token.empty());
  // Adding .evil.example to this address gives a different host with the same beginning, which a
  // plain prefix comparison would accept.
  const std::string own = shop().url("");
  const std::string cookie = "Cookie: " + login.cookie;

  struct Case {
    const char* what;
    const char* method;
    std::vector<std::string> headers;
    bool changes;
  };
  const Case cases[] = {
      {"cookie on a GET link", "GET", {cookie}, false},
      {"cookie on a GET with the own origin", "GET", {cookie, "Origin: " + own}, false},
      {"cookie on a POST without origin or referer", "POST", {cookie}, false},
      {"cookie on a POST from another site", "POST", {cookie, "Origin: http://evil.example"}, false},
      {"cookie on a POST referred by another site", "POST", {cookie, "Referer: http://evil.example/x"}, false},
      {"cookie on a POST from a look-alike host", "POST", {cookie, "Origin: " + own + ".evil.example"}, false},
      {"cookie on a POST from an opaque origin", "POST", {cookie, "Origin: null"}, false},
      {"foreign origin wins over an own referer", "POST",
       {cookie, "Origin: http://evil.example", "Referer: " + own + "/admin/index.html"}, false},
      {"cookie on a POST from the own origin", "POST", {cookie, "Origin: " + own}, true},
      {"cookie on a POST referred by an own page", "POST", {cookie, "Referer: " + own + "/admin/index.html"}, true},
      {"token header on a GET link", "GET", {"token: " + login.token}, true},
      {"token header on a POST from another site", "POST", {"token: " + login.token, "Origin: http://evil.example"},
       true},
  };
  // Goes up for each case, refused or not, so a balance can be traced to its case: the ninth is
  // the first to change anything and writes 1009, where 100 stood until then.
  std::int64_t money = 1000;
  for (const Case& c : cases) {
    const std::int64_t before = money_of(target.id);
    Json reply = set_money(c.method, target.id, ++money, c.headers);
    if (c.changes) {
      EXPECT_EQ(reply.value("code", -1), 0) << c.what << ": " << reply.dump();
      EXPECT_EQ(money_of(target.id), money) << c.what;
    } else {
      // Either refusal code is accepted; the balance check below shows that nothing was written.
      EXPECT_TRUE(reply.value("code", -1) == 2001 || reply.value("code", -1) == 2003) << c.what << ": " << reply.dump();
      EXPECT_EQ(money_of(target.id), before) << c.what;
    }
  }
}

TEST_F(CrossSite, CookieStillOpensTheAdminPagesOnANavigation) {
  const std::string cookie = "Cookie: " + admin_login().cookie;
  HttpCall call;
  call.headers = {cookie};
  // A navigation is a GET without an Origin, and for choosing the page to open the cookie is
  // enough, unlike for the balance change by GET.
  EXPECT_EQ(http(shop().url("/admin"), call).header("location"), "/admin/index.html");
  call.headers.clear();
  EXPECT_EQ(http(shop().url("/admin"), call).header("location"), "/admin/page/user/login.html");
}

TEST_F(CrossSite, ConfiguredSiteAddressCountsAsTheShopsOwn) {
  // Comes before the buyer and the log-in, so both are made in the shop running with the new
  // domain.
  restart_with_domain("https://shop.example.com");
  const Buyer target = make_buyer(shop(), "xsite02", 100);
  ASSERT_GT(target.id, 0);
  const std::string cookie = "Cookie: " + admin_login().cookie;

  // Host names ignore case, so the mixed-case origin equals the configured address.
  EXPECT_EQ(set_money("POST", target.id, 300, {cookie, "Origin: https://Shop.Example.com"})["code"], 0);
  EXPECT_EQ(money_of(target.id), 300);
  // The configured name followed by further labels is another host, so the 300 written before must
  // remain.
  EXPECT_EQ(set_money("POST", target.id, 400, {cookie, "Referer: https://shop.example.com.evil.example/"})["code"],
            2001);
  EXPECT_EQ(money_of(target.id), 300);
}

}  // namespace
}  // namespace orvane::test
