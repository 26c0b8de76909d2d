// The DEBUG request log, switched on from the console, over real HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api_test_support.h"

namespace orvane::test {
namespace {

class DebugLog : public SharedShopTest {
 protected:
  static std::filesystem::path debug_file() { return shop().data_dir() / "日志" / "DEBUG.txt"; }

  // Console commands are read on their own thread: wait for the answer.
  static bool switch_debug(const std::string& state) {
    const std::size_t earlier = shop().output().size();
    shop().command("debug " + state);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (shop().output().find("DEBUG " + state, earlier) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(DebugLog, LivesUnderTheLogFolderAndMasksSecretsOfRequestsAndReplies) {
  ASSERT_TRUE(switch_debug("on"));
  const Buyer buyer = make_buyer(shop(), "debuglog1", 100);
  ASSERT_FALSE(buyer.token.empty());
  const std::string api_key = shop().api("/api/open/key/res", {}, buyer.token)["data"].value("key", "");
  ASSERT_FALSE(api_key.empty());

  // Secret-like names at any depth of the request; the reply carries the key.
  const Json secrets = {{"passwd", "clear-passwd-1"},
                        {"token", buyer.token},
                        {"app_secret", "clear-secret-1"},
                        {"sign", "clear-sign-1"},
                        {"profile", {{"pwd", "nested-pwd-1"}, {"list", {{{"newPassword", "nested-pass-1"}}}}}},
                        {"note", "plain-note-1"}};
  Json info = shop().api("/api/user/info", secrets, buyer.token);
  ASSERT_EQ(info["data"].value("keys", ""), api_key) << info.dump();
  ASSERT_TRUE(switch_debug("off"));

  const std::string log = read_file(debug_file());
  EXPECT_NE(log.find("/api/user/info"), std::string::npos) << log;
  EXPECT_NE(log.find("plain-note-1"), std::string::npos) << log;
  EXPECT_NE(log.find("******"), std::string::npos) << log;
  for (const std::string& secret : {std::string("secret1"), std::string("clear-passwd-1"), buyer.token, api_key,
                                    std::string("clear-secret-1"), std::string("clear-sign-1"),
                                    std::string("nested-pwd-1"), std::string("nested-pass-1")})
    EXPECT_EQ(log.find(secret), std::string::npos) << "in the DEBUG log: " << secret;
}

// The phone's bind key sits inside a path and inside the QR address of
// /api/Kelpay/getcode: neither reaches the log.
TEST_F(DebugLog, MasksTheBindKeyInPathsAndAddresses) {
  ASSERT_TRUE(switch_debug("on"));
  const Json bind = admin("/api/Kelpay/getcode");
  const std::string key = bind["data"].value("key", "");
  ASSERT_FALSE(key.empty()) << bind.dump();
  EXPECT_EQ(shop().get("/-" + key).status, 302);
  shop().get("/api/tool/code?data=http%3A%2F%2Fshop%2F-" + key + "&key=" + key);
  ASSERT_TRUE(switch_debug("off"));
  const std::string log = read_file(debug_file());
  EXPECT_NE(log.find("/api/Kelpay/getcode"), std::string::npos) << log;
  EXPECT_EQ(log.find(key), std::string::npos) << "the bind key is in the DEBUG log";
}

}  // namespace
}  // namespace orvane::test
