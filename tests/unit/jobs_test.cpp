// Rules of the periodic jobs: fee split, price cut, after-sale window and
// which levels a tick runs.
#include <gtest/gtest.h>

#include "tasks/jobs.h"
#include "tasks/scheduler.h"

namespace orvane {
namespace {

// The seller's share is cut to a whole number and the fee is the rest, so the two add up to the
// price. For 30 at 10%, 0.9f is just below 0.9, the product 26.999999 becomes 26, and the fee is
// 4. The large price shows that only the share is single precision: floats of that size lie 64
// apart and cannot express 949999987.
TEST(JobRules, FeeSplitKeepsTheSinglePrecisionShare) {
  struct Case {
    std::int64_t price, percent, seller, fee;
  } cases[] = {
      {1000, 5, 949, 51},  // 0.95f is just below 0.95
      {1000, 0, 1000, 0},  {1000, 100, 0, 1000}, {1, 5, 0, 1},
      {30, 10, 26, 4},     {999999999, 5, 949999987, 50000012},
  };
  for (const auto& c : cases) {
    const FeeSplit split = split_canka_price(c.price, c.percent);
    EXPECT_EQ(split.seller, c.seller) << c.price << " at " << c.percent << "%";
    EXPECT_EQ(split.fee, c.fee) << c.price << " at " << c.percent << "%";
  }
}

TEST(JobRules, PriceCutNeverGoesBelowOneCent) {
  struct Case {
    // 30 - 50 would be -20 and is raised to 1; 32 - 30 = 2 is left as it is.
    std::int64_t price, cut, expected;
  } cases[] = {{30, 50, 1}, {1, 50, 1}, {100, 30, 70}, {31, 30, 1}, {32, 30, 2}};
  for (const auto& c : cases) EXPECT_EQ(cut_price(c.price, c.cut), c.expected) << c.price << " - " << c.cut;
}

TEST(JobRules, AfterSaleWindowClosesAfterMoreThanADay) {
  const std::int64_t paid = 1'700'000'000;
  // Exactly 86400 seconds still counts as inside the window; one second more closes it.
  EXPECT_FALSE(after_sale_window_closed(paid, paid + 86400));
  EXPECT_TRUE(after_sale_window_closed(paid, paid + 86401));
  EXPECT_FALSE(after_sale_window_closed(paid, paid));
}

TEST(JobRules, DayStartIsMidnightUtc) {
  // The first time is 80000 seconds into its day. A midnight maps to itself.
  EXPECT_EQ(day_start(1'700'000'000), 1'699'920'000);
  EXPECT_EQ(day_start(1'699'920'000), 1'699'920'000);
}

TEST(Schedule, LevelsFollowTheUptimeSecond) {
  struct Case {
    std::int64_t previous, second;
    // A level is due when a multiple of its length lies after previous and up to second: 58 to 61
    // passes 60. With -1 the second itself must be a multiple, so 121 runs nothing although 60 and
    // 120 lie before it.
    bool minute, hour, day;
  } cases[] = {
      {59, 60, true, false, false},
      {60, 61, false, false, false},
      {3599, 3600, true, true, false},
      {86399, 86400, true, true, true},
      {-1, 120, true, false, false},  // the first tick uses the second alone
      {-1, 121, false, false, false},
      {-1, 172800, true, true, true},
      {58, 61, true, false, false},   // a late tick still runs the level it skipped
      {3590, 3720, true, true, false},
      {120, 120, false, false, false},  // the same second never runs twice
  };
  for (const auto& c : cases) {
    const DueLevels due = due_levels(c.previous, c.second);
    EXPECT_EQ(due.minute, c.minute) << c.previous << " -> " << c.second;
    EXPECT_EQ(due.hour, c.hour) << c.previous << " -> " << c.second;
    EXPECT_EQ(due.day, c.day) << c.previous << " -> " << c.second;
  }
}

TEST(Schedule, ConsoleLevelNames) {
  EXPECT_EQ(parse_job_level("minute"), JobLevel::Minute);
  EXPECT_EQ(parse_job_level("hour"), JobLevel::Hour);
  EXPECT_EQ(parse_job_level("day"), JobLevel::Day);
  // An unknown name yields no level instead of falling back to one.
  EXPECT_FALSE(parse_job_level("week").has_value());
  EXPECT_FALSE(parse_job_level("").has_value());
}

}  // namespace
}  // namespace orvane
