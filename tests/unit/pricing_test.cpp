#include <gtest/gtest.h>

#include <cmath>

#include "catalogue/pricing.h"

namespace orvane {
namespace {

// Factors as the grade cache holds them: discount / 100 rounded to two places
// in a 32-bit float.
float factor_of(int discount) { return static_cast<float>(std::round(discount) / 100.0); }

TEST(DiscountedPrice, FollowsTheSinglePrecisionFactor) {
  struct Case {
    std::int64_t price;
    int discount;
    std::int64_t shown;
  };
  const Case cases[] = {
      {100, 90, 89},     // 0.9f is a little below 0.9
      {100, 100, 100},   // no discount
      {1990, 95, 1890},  // 1890.4999 truncated
      {1, 90, 1},        // below one cent shows 1
      {1, 50, 1},
      {1, 100, 1},
      {4500, 85, 3825},
      {3, 10, 1},        // 0.3 is raised to 1
      {10, 10, 1},       // exactly 1.0 in float terms (0.1f*10 > 1)
  };
  for (const auto& c : cases)
    EXPECT_EQ(discounted_price(c.price, factor_of(c.discount)), c.shown) << c.price << " x " << c.discount;
}

TEST(DiscountedPrice, TruncatesTowardsZero) {
  EXPECT_EQ(discounted_price(999, 0.5f), 499);
  EXPECT_EQ(discounted_price(12345, 1.0f), 12345);
}

TEST(FreeGrade, ComparesGradeIdsAsNumbers) {
  struct Case {
    std::int64_t free_grade;
    std::int64_t viewer;
    bool free;
  };
  const Case cases[] = {
      {2, 3, true}, {3, 3, true}, {4, 3, false}, {0, 3, false}, {0, 0, false}, {1, 0, false}, {-1, 5, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_free_for_grade(c.free_grade, c.viewer), c.free) << c.free_grade << " vs " << c.viewer;
}

}  // namespace
}  // namespace orvane
