// Two instances of the shop on one PostgreSQL database (behind one proxy):
// throttles and one-time codes hold across them; a shared upload folder
// serves what either stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "api_test_support.h"
#include "util/digest.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTooManyFailures = "登录失败次数过多，请15分钟后再试";

Json login_from(const Shop& shop, const std::string& address, const std::string& user, const std::string& password) {
  return shop.post("/api/user/login", {{"user", user}, {"password", password}}, {"X-Real-IP: " + address}).json();
}

std::string query_value(const std::string& url, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(url, m, std::regex("[?&]" + key + "=([^&#]*)"))) return {};
  return m[1];
}

std::string redeem_code(const Shop& shop, const std::string& code) {
  const Json reply = shop.api("/api/user/login/code", {{"code", code}});
  return reply["code"] == 0 ? reply["data"].value("token", std::string()) : std::string();
}

class TwoShops : public ::testing::Test {
 protected:
  TempDir dir;
  Shop first{dir.path() / "Data"};
  Shop second{dir.path() / "Second"};
};

// Both instances on the first one's database; only meaningful on PostgreSQL.
class SharedInstances : public TwoShops {
 protected:
  void SetUp() override {
    if (!on_postgres()) GTEST_SKIP() << "instances share a PostgreSQL database only";
    ASSERT_TRUE(first.start()) << first.output();
    share_database(first, second.data_dir());
    ASSERT_TRUE(second.start()) << second.output();
  }

  // The settings document is shared: changed once, with both stopped.
  void switch_on(const std::string& setting) {
    first.stop();
    second.stop();
    edit_settings_document(first, "WebConf", {{setting, true}});
    ASSERT_TRUE(first.start()) << first.output();
    ASSERT_TRUE(second.start()) << second.output();
  }
};

// Failures sent to one instance count on the other, under the same rules:
// the (account, address) is refused, the account stays open to a clean
// address, and the address's own limit adds up across both.
TEST_F(SharedInstances, FailedLoginsOnOneInstanceCountOnTheOther) {
  ASSERT_EQ(first.api("/api/user/register", {{"user", "shared01"}, {"password", "secret1"}, {"qq", "10001"}})["code"], 0);
  ASSERT_EQ(first.api("/api/user/register", {{"user", "bystand2"}, {"password", "secret1"}, {"qq", "10001"}})["code"], 0);
  const std::string attacker = "198.51.100.7";
  for (int i = 0; i < 5; ++i) {
    const Json failed = login_from(first, attacker, "shared01", "wrong" + std::to_string(i));
    EXPECT_NE(failed["code"], 0) << failed;
    EXPECT_NE(failed["message"], kTooManyFailures) << i;
  }
  const Json refused = login_from(second, attacker, "shared01", "secret1");
  EXPECT_EQ(refused["code"], 2002) << refused;
  EXPECT_EQ(refused["message"], kTooManyFailures);
  EXPECT_EQ(login_from(second, "198.51.100.8", "shared01", "secret1")["code"], 0) << "a clean address";

  // 15 more failures on the second instance make the address's 20.
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(login_from(second, attacker, "ghost" + std::to_string(300 + i), "x")["code"], 2000) << i;
  EXPECT_EQ(login_from(first, attacker, "bystand2", "secret1")["message"], kTooManyFailures);
  EXPECT_EQ(login_from(first, "198.51.100.8", "bystand2", "secret1")["code"], 0);
}

TEST_F(SharedInstances, SignUpsOfAnAddressCountOnBothInstances) {
  auto sign_up = [](const Shop& shop, const std::string& name) {
    return shop.post("/api/user/register", {{"user", name}, {"password", "secret1"}, {"qq", "10001"}},
                     {"X-Real-IP: 198.51.100.40"}).json();
  };
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(sign_up(i % 2 ? second : first, "spread" + std::to_string(100 + i))["code"], 0) << i;
  for (const Shop* shop : {&first, &second}) {
    const Json refused = sign_up(*shop, "spread200");
    EXPECT_EQ(refused["code"], 2002) << refused;
    EXPECT_EQ(refused["message"], "注册过于频繁，请稍后再试");
  }
}

// A QQ binding started on one instance ends on the other, and the login code
// it leads to is taken once, by whichever instance sees it first.
TEST_F(SharedInstances, LoginCodeOfOneInstanceIsTakenOnceOnTheOther) {
  switch_on("qq_login");
  ASSERT_EQ(first.api("/api/user/register", {{"user", "qqshare1"}, {"password", "secret1"}, {"qq", "10001"}})["code"], 0);
  const std::string token = first.login("qqshare1", "secret1");
  ASSERT_FALSE(token.empty());
  const std::string bind = query_value(first.api("/api/user/login/QQ", {}, token)["data"]["url"], "bindQQ");
  ASSERT_FALSE(bind.empty());
  const std::string location = second.get("/api/user/login/QQ/res?openid=QQSHARED&bindQQ=" + bind).header("location");
  ASSERT_EQ(location.rfind("/admin/setTokenUser.html?code=", 0), 0u) << location;
  const std::string code = query_value(location, "code");

  const std::string fresh = redeem_code(first, code);
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(first.api("/api/user/info", {}, fresh)["data"]["name"], "qqshare1");
  for (const Shop* shop : {&second, &first}) EXPECT_EQ(redeem_code(*shop, code), "") << "used once";
}

// With 上传目录 set, uploads go to that folder and every instance naming it
// serves them at /file/.
TEST_F(TwoShops, TheUploadFolderServesWhatEitherInstanceStored) {
  const fs::path uploads = dir.path() / "uploads";
  for (const Shop* shop : {&first, &second}) set_config_item(shop->data_dir(), "上传目录", uploads.string());
  ASSERT_TRUE(first.start()) << first.output();
  if (on_postgres()) share_database(first, second.data_dir());
  ASSERT_TRUE(second.start()) << second.output();

  const std::string bytes = "a picture stored once for both";
  const std::string boundary = "----orvane-shared-boundary";
  HttpCall call;
  call.method = "POST";
  call.body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"both.png\"\r\n" +
              "Content-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
  call.headers = {"Content-Type: multipart/form-data; boundary=" + boundary, "token: " + first.admin_token()};
  const Json reply = http(first.url("/api/file/upload"), call).json();
  ASSERT_EQ(reply["code"], 0) << reply.dump();
  const std::string name = md5_hex(bytes) + ".png";
  EXPECT_EQ(reply["data"]["list"][0]["url"], "/file/" + name);

  EXPECT_EQ(read_file(uploads / name), bytes);
  EXPECT_FALSE(fs::exists(first.data_dir() / "网页" / "file" / name));
  for (const Shop* shop : {&first, &second}) {
    const HttpReply served = shop->get("/file/" + name);
    EXPECT_EQ(served.status, 200) << shop->data_dir();
    EXPECT_EQ(served.body, bytes);
  }
}

}  // namespace
}  // namespace orvane::test
