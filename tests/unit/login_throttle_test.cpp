// The failed-login throttle with explicit times: per address, per (account,
// address), and the slowing of an account that many addresses fail at.
#include <gtest/gtest.h>

#include "users/login_throttle.h"

namespace orvane {
namespace {

constexpr std::int64_t kNow = 1700000000;

LoginThrottle::Limits limits() { return LoginThrottle::Limits{20, 5, 900}; }

TEST(LoginThrottleTest, AnAttackedAccountIsSlowedForFailedAddressesOnly) {
  LoginThrottle throttle;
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
TEST(LoginThrottleTest, BusyChecksMarkTheAddressAndTheAccount) {
  LoginThrottle throttle;
  for (int i = 0; i < 5; ++i) throttle.record_login_busy("10.0.0." + std::to_string(i), "owner", limits(), kNow);
  EXPECT_TRUE(throttle.check_login("10.0.0.1", "owner", limits(), kNow).allowed());
  EXPECT_TRUE(throttle.check_login("10.0.0.2", "owner", limits(), kNow).slowed);
  EXPECT_TRUE(throttle.check_login("192.0.2.1", "owner", limits(), kNow).allowed()) << "a clean address";
  EXPECT_EQ(throttle.check_login("10.0.0.2", "owner", limits(), kNow + 1).wait_seconds, 0) << "never locked";
}

TEST(LoginThrottleTest, PairAndAddressLimitsRefuseUntilTheWindowEnds) {
  LoginThrottle throttle;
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
  LoginThrottle fresh;
  for (int i = 0; i < 5; ++i) fresh.record_login_failure("10.0.0.1", "owner", limits(), kNow);
  fresh.record_login_success("10.0.0.1", "owner");
  EXPECT_EQ(fresh.check_login("10.0.0.1", "owner", limits(), kNow).wait_seconds, 0);
}

}  // namespace
}  // namespace orvane
