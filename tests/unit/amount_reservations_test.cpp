/*
 * Checks how code payments are told apart by amount and how long a phone counts as online. An
 * allocation starts at the price and moves up a cent at a time past amounts already held on the
 * same channel, giving -1 when the range is used up; a release makes the amount available again.
 * The heartbeat tests pass the time in, so they need no waiting.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "payments/code_pay/amount_reservations.h"
#include "payments/code_pay/phone_heartbeat.h"

namespace orvane {
namespace {

// Never below the price: a buyer holding the amounts above cannot push
// another buyer's amount under the price.
TEST(AmountReservations, ProbesUpwardOnlyAndIsBusyPastTheRange) {
  struct Case {
    std::int64_t range;
    std::int64_t cents;
    std::vector<std::int64_t> expected;  // successive allocations
  };
  // The range counts the price itself: with range 2 and price 1000 the buyers get 1000 and 1001,
  // and the third gets -1. A price of 0 is refused at the first call.
  const Case cases[] = {
      {10, 1000, {1000, 1001, 1002}},
      {2, 1000, {1000, 1001, -1}},
      {0, 500, {500, 501, 502, 503, 504, 505, 506, 507, 508, 509, -1}},  // not above 0: ten
      {3, 1, {1, 2, 3, -1}},
      {1, 2, {2, -1}},
      {5, 0, {-1}},
  };
  for (const auto& c : cases) {
    // A new object for each row, so amounts held by one case cannot shift the next.
    AmountReservations amounts([&c] { return c.range; });
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(amounts.allocate_unique_amount("com.tencent.mm", c.cents), c.expected[i])
          << "range " << c.range << ", cents " << c.cents << ", allocation " << i;
  }
}

TEST(AmountReservations, ChannelsAreApartAndReleasedAmountsComeBack) {
  AmountReservations amounts([] { return 10; });
  EXPECT_EQ(amounts.allocate_unique_amount("com.tencent.mm", 1000), 1000);
  EXPECT_EQ(amounts.allocate_unique_amount("com.tencent.mobileqq", 1000), 1000);
  // A type that ends in a digit cannot be confused with another amount.
  EXPECT_EQ(amounts.allocate_unique_amount("wxid1", 23), 23);
  // Type and amount joined as plain text would be "wxid123" both times; this call would then find
  // 123 taken and return 124.
  EXPECT_EQ(amounts.allocate_unique_amount("wxid", 123), 123);
  EXPECT_EQ(amounts.allocate_unique_amount("com.tencent.mm", 1000), 1001);
  amounts.release("com.tencent.mm", 1000);
  EXPECT_FALSE(amounts.reserved("com.tencent.mm", 1000));
  // The lowest free amount is handed out again, although 1001 above it is still held.
  EXPECT_EQ(amounts.allocate_unique_amount("com.tencent.mm", 1000), 1000);
  EXPECT_FALSE(amounts.reserve("com.tencent.mm", 1001));
}

TEST(AmountReservations, RecordsMadeAtOnceHoldDistinctPositiveAmounts) {
  // The range of 250 exceeds the 200 callers, so nobody gets -1; repeated -1 values would shrink
  // the set below.
  AmountReservations amounts([] { return 250; });
  constexpr int kCallers = 200;
  std::vector<std::int64_t> got(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i)
    threads.emplace_back([&amounts, &got, i] { got[i] = amounts.allocate_unique_amount("com.tencent.mm", 100); });
  // Each thread writes its own element, so the vector needs no lock, but it may be read only after
  // the joins.
  for (auto& t : threads) t.join();
  const std::set<std::int64_t> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());
  EXPECT_GE(*distinct.begin(), 100);
}

TEST(PhoneHeartbeat, OnlineForLessThanSixtySeconds) {
  PhoneHeartbeat phone;
  EXPECT_FALSE(phone.online(1'700'000'000));
  phone.beat(1'700'000'000);
  // Gaps are seconds from the beat to the question. 59 is online and 60 is not; a clock set back
  // by 59 seconds still counts as online, by 61 it does not.
  const std::pair<std::int64_t, bool> cases[] = {{0, true}, {59, true}, {60, false}, {61, false}, {-59, true}, {-61, false}};
  for (const auto& [gap, online] : cases) EXPECT_EQ(phone.online(1'700'000'000 + gap), online) << gap;
}

}  // namespace
}  // namespace orvane
