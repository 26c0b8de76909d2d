// The failed-login throttle with explicit times: per address, per (account,
// address), and the slowing of an account that many addresses fail at. Each
// case runs on the in-memory windows and on the database's (table
// throttle_window, as instances on one PostgreSQL database share it).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "storage/database.h"
#include "storage/throttle_store.h"
#include "storage_test_support.h"
#include "users/login_throttle.h"

namespace orvane {
namespace {

constexpr std::int64_t kNow = 1700000000;

LoginThrottle::Limits limits() { return LoginThrottle::Limits{20, 5, 900}; }

class LoginThrottleTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) return;
    ASSERT_TRUE(db.open(dir.path() / "data.db", 2));
    ASSERT_TRUE(db.acquire()->execute(kCreateThrottleWindow));
  }
  // A throttle of its own (scope) on the store under test.
  LoginThrottle make(const std::string& scope = "login") {
    return LoginThrottle(GetParam() ? database_throttle_store(db, scope) : memory_throttle_store());
  }

  testing_support::TempDir dir;
  Database db;
};

TEST_P(LoginThrottleTest, AnAttackedAccountIsSlowedForFailedAddressesOnly) {
  LoginThrottle throttle = make();
  // Thirty addresses, two failures each: 60 failures of the account.
  for (int i = 0; i < 30; ++i)
    for (int k = 0; k < 2; ++k) throttle.record_login_failure("10.0.0." + std::to_string(i), "owner", limits(), kNow);

  struct Case {
    const char* address;
    std::int64_t at;
    bool allowed;
    bool slowed;
  };
  const Case cases[] = {
      {"10.0.0.1", kNow, true, false},     // the account's check of this second
      {"10.0.0.2", kNow, false, true},     // the second one in the same second waits a second
      {"10.0.0.1", kNow, false, true},
      {"192.0.2.7", kNow, true, false},    // a clean address is never slowed
      {"192.0.2.7", kNow, true, false},
      {"10.0.0.2", kNow + 1, true, false},  // the next second
      {"10.0.0.3", kNow + 1, false, true},
  };
  for (const auto& c : cases) {
    const auto verdict = throttle.check_login(c.address, "owner", limits(), c.at);
    EXPECT_EQ(verdict.allowed(), c.allowed) << c.address << " at +" << c.at - kNow;
    EXPECT_EQ(verdict.slowed, c.slowed) << c.address << " at +" << c.at - kNow;
    EXPECT_EQ(verdict.wait_seconds, 0) << c.address;
  }
  // Another account is not slowed by the first one's attack.
  EXPECT_TRUE(throttle.check_login("10.0.0.4", "member", limits(), kNow).allowed());
}

// Checks that only ever met a full hashing pool still mark the address and
// the account: such a flood is slowed like one that fails.
TEST_P(LoginThrottleTest, BusyChecksMarkTheAddressAndTheAccount) {
  LoginThrottle throttle = make();
  for (int i = 0; i < 5; ++i) throttle.record_login_busy("10.0.0." + std::to_string(i), "owner", limits(), kNow);
  EXPECT_TRUE(throttle.check_login("10.0.0.1", "owner", limits(), kNow).allowed());
  EXPECT_TRUE(throttle.check_login("10.0.0.2", "owner", limits(), kNow).slowed);
  EXPECT_TRUE(throttle.check_login("192.0.2.1", "owner", limits(), kNow).allowed()) << "a clean address";
  EXPECT_EQ(throttle.check_login("10.0.0.2", "owner", limits(), kNow + 1).wait_seconds, 0) << "never locked";
}

TEST_P(LoginThrottleTest, PairAndAddressLimitsRefuseUntilTheWindowEnds) {
  LoginThrottle throttle = make();
  for (int i = 0; i < 5; ++i) throttle.record_login_failure("10.0.0.1", "owner", limits(), kNow);
  auto pair = throttle.check_login("10.0.0.1", "owner", limits(), kNow + 60);
  EXPECT_EQ(pair.wait_seconds, 840);
  EXPECT_TRUE(throttle.check_login("10.0.0.1", "member", limits(), kNow + 60).allowed()) << "other account";
  EXPECT_TRUE(throttle.check_login("10.0.0.1", "owner", limits(), kNow + 900).allowed()) << "window over";

  // Guesses at twenty names from one address close that address to all of them.
  for (int i = 0; i < 15; ++i) throttle.record_login_failure("10.0.0.1", "ghost" + std::to_string(i), limits(), kNow);
  EXPECT_GT(throttle.check_login("10.0.0.1", "member", limits(), kNow + 1).wait_seconds, 0);
  EXPECT_TRUE(throttle.check_login("10.0.0.9", "member", limits(), kNow + 1).allowed());

  // A good password clears its pair only.
  LoginThrottle fresh = make("fresh");
  for (int i = 0; i < 5; ++i) fresh.record_login_failure("10.0.0.1", "owner", limits(), kNow);
  fresh.record_login_success("10.0.0.1", "owner");
  EXPECT_EQ(fresh.check_login("10.0.0.1", "owner", limits(), kNow).wait_seconds, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, LoginThrottleTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Database" : "Memory"; });

}  // namespace
}  // namespace orvane
