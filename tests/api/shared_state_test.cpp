// Two instances of the shop on one PostgreSQL database share sessions,
// settings and the caches filled from the database.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "api_test_support.h"

namespace orvane::test {
namespace {

// Another instance learns of a change within about a second.
bool eventually(const std::function<bool()>& holds) {
  // The steady clock is not moved by changes to the system time. Fifteen seconds leave wide room
  // for a slow machine, and a change that arrives sooner ends the wait at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last look, for a change that arrived during the final sleep.
  return holds();
}

bool logged_in(const Shop& shop, const std::string& token) {
  return shop.api("/api/user/checklogin", {}, token)["code"] == 0;
}

class InstancesShareSessionsAndSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test touches the second shop
    // while it is still null.
    if (!on_postgres()) GTEST_SKIP() << "only instances on one PostgreSQL database share their state";
    ASSERT_TRUE(first.start()) << first.output();
    // The order matters: the first shop must be running, then the second folder is set to its
    // database, and only then is the second shop created and started on it.
    share_database(first, dir.path() / "Second");
    second = std::make_unique<Shop>(dir.path() / "Second");
    ASSERT_TRUE(second->start()) << second->output();
  }

  std::string new_user(const std::string& name) {
    // An EXPECT, because this function returns the token; a failed sign-up shows up again as an
    // empty token or a failed check in the test.
    const Json reg = first.api("/api/user/register", {{"user", name}, {"password", "secret1"}, {"qq", "30003"}});
    EXPECT_EQ(reg["code"], 0) << reg;
    return first.login(name, "secret1");
  }

  // Declared before the shops, so the folder is there when they are built and is removed after
  // they are gone.
  TempDir dir;
  Shop first{dir.path() / "First"};
  std::unique_ptr<Shop> second;
};

TEST_F(InstancesShareSessionsAndSettings, ALoginOnOneIsALoginOnBothAndALogoutEndsItOnBoth) {
  const std::string phone = new_user("shared01");
  ASSERT_FALSE(phone.empty());
  EXPECT_EQ(second->api("/api/user/info", {}, phone)["data"]["name"], "shared01");

  // A second session of the same user, so that the logout below can be shown to end one and leave
  // the other.
  const std::string desktop = second->login("shared01", "secret1");
  ASSERT_FALSE(desktop.empty());
  EXPECT_TRUE(logged_in(first, desktop));

  first.api("/api/user/unlogin", {}, desktop);
  // Checked at once, without eventually(): a session's end must hold on the other instance
  // immediately, unlike settings, which may lag.
  EXPECT_FALSE(logged_in(*second, desktop));
  EXPECT_TRUE(logged_in(*second, phone));

  // A password change on one instance ends every session on the other.
  ASSERT_EQ(second->api("/api/user/updatepwd",
                        {{"user", "shared01"}, {"password", "secret1"}, {"newPassword", "secret2"}}, phone)["code"],
            0);
  EXPECT_FALSE(logged_in(first, phone));
  EXPECT_FALSE(logged_in(*second, phone));
  EXPECT_TRUE(logged_in(first, second->login("shared01", "secret2")));
}

TEST_F(InstancesShareSessionsAndSettings, ASiteSettingChangedOnOneIsSeenOnTheOther) {
  // The shop page is cached on the second instance before the change.
  ASSERT_EQ(second->get("/").status, 200);
  const Json set = first.api("/api/info/set", {{"title", "共享小店"}}, first.admin_token());
  ASSERT_EQ(set["code"], 0) << set;

  EXPECT_TRUE(eventually([&] { return second->api("/api/info/info")["data"]["title"] == "共享小店"; }));
  // Polled apart from the setting itself, because the page was already cached with the old title
  // and has to be rebuilt.
  EXPECT_TRUE(eventually([&] { return second->get("/").body.find("<title>共享小店</title>") != std::string::npos; }));
  // And back the other way, for a key the second instance sets.
  ASSERT_EQ(second->api("/api/info/oneset", {{"key", "notice_text"}, {"data", "两边都见"}}, second->admin_token())["code"],
            0);
  EXPECT_TRUE(eventually(
      [&] { return first.api("/api/info/oneget", {{"key", "notice_text"}})["data"]["data"] == "两边都见"; }));
  // The second instance's write must build on the title set by the first and not put back an older
  // copy of the settings.
  EXPECT_EQ(first.api("/api/info/info")["data"]["title"], "共享小店") << "one change kept the other";
}

TEST_F(InstancesShareSessionsAndSettings, PaymentSettingsChangedOnOneAreSeenOnTheOther) {
  ASSERT_EQ(first.api("/api/pay3/set", {{"hpj_key", "sharedKey42"}}, first.admin_token())["code"], 0);
  // Fetched once up front, so that the polling repeats only the read.
  const std::string admin = second->admin_token();
  EXPECT_TRUE(eventually([&] { return second->api("/api/pay3/get", {}, admin)["data"]["hpj_key"] == "sharedKey42"; }));
}

TEST_F(InstancesShareSessionsAndSettings, AGradeChangedOnOneIsSeenOnTheOther) {
  // Makes the second instance read its grades before the change, so an old list is there to be
  // replaced.
  ASSERT_EQ(second->api("/api/grade/select")["code"], 0);
  const Json edited = first.api("/api/grade/add", {{"id", 2}, {"name", "共享金卡"}}, first.admin_token());
  ASSERT_EQ(edited["code"], 0) << edited;
  EXPECT_TRUE(eventually([&] {
    const Json grades = second->api("/api/grade/select")["data"]["list"];  // named: a loop over part of a temporary would read freed memory
    for (const auto& grade : grades)
      if (grade["id"] == 2) return grade["name"] == "共享金卡";
    // Grade 2 is not in the list yet, so the polling goes on.
    return false;
  }));
}

TEST_F(InstancesShareSessionsAndSettings, AnApiKeyMadeOnOneWorksOnTheOther) {
  const std::string token = new_user("sharedkey01");
  const Json reply = first.api("/api/open/key/res", {}, token);
  ASSERT_EQ(reply["code"], 0) << reply;
  const std::string key = reply["data"]["key"];
  EXPECT_TRUE(eventually([&] {
    // No session token is sent: the key header alone has to identify the user, with the second
    // shop's own address as the origin.
    return second->post("/api/user/info", Json::object(), {"key: " + key, "Origin: " + second->url("")})
               .json()["data"]["name"] == "sharedkey01";
  }));
}

}  // namespace
}  // namespace orvane::test
