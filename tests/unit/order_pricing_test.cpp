// Order pricing, buyer fields, docking fills and the spend grade.
#include <gtest/gtest.h>

#include "orders/docking_delivery.h"
#include "orders/fulfilment.h"
#include "orders/order_create.h"
#include "users/grades.h"

namespace orvane {
namespace {

// Divides as double and then narrows, so the tests see the inexact float a real discount has: 95
// becomes a value slightly below 0.95.
float factor_of(int discount) { return static_cast<float>(discount / 100.0); }

TEST(OrderPricing, MoneyTable) {
  // No row expects a negative amount, so -1 can stand for an empty result.
  constexpr std::int64_t kRefused = -1;
  struct Case {
    std::int64_t nub, price;
    int discount;
    bool free;
    std::int64_t money;  // kRefused: no amount
  };
  // The 90 % row guards the rounding: 0.9 as a float is slightly below 0.9, so 100 times its plain
  // double value would truncate to 89. The last two rows sit on either side of the 64-bit limit:
  // 92233720368537600 x 100 still fits, while one more unit gives 92233720368550400 x 100, which
  // does not.
  const Case cases[] = {
      {1, 30, 95, false, 28},      // 28.5 truncates
      {1, 100, 90, false, 90},     // the factor is rounded again after widening
      {3, 1990, 95, false, 5671},  // 5671.5
      {7, 333, 100, false, 2331},
      {2, 500, 100, true, 0},      // free for the grade
      {1, 1, 85, false, kRefused},  // 0.85 truncates to nothing
      {0, 500, 100, false, kRefused},
      {-5, 12800, 100, false, kRefused},
      {1, -100, 100, false, kRefused},
      {100000000000000000, 12800, 100, false, kRefused},  // overflows 64 bits
      {7205759403792, 12800, 100, false, 92233720368537600},
      {7205759403793, 12800, 100, false, kRefused},  // nub x price x 100 just past the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nub) + " x " + std::to_string(c.price) + " at " + std::to_string(c.discount));
    EXPECT_EQ(order_money(c.nub, c.price, factor_of(c.discount), c.free).value_or(kRefused), c.money);
  }
}

TEST(OrderPricing, DiscountPercentText) {
  // The float behind 95 is not exactly 0.95, yet the text must show no stray digits; 87.5 keeps
  // its one decimal.
  EXPECT_EQ(discount_percent_text(factor_of(95)), "95");
  EXPECT_EQ(discount_percent_text(1.0f), "100");
  EXPECT_EQ(discount_percent_text(0.875f), "87.5");
  EXPECT_EQ(discount_percent_text(factor_of(85)), "85");
}

TEST(BuyerParameters, NamesMustMatchInAnyOrder) {
  struct Case {
    const char* names;
    const char* submitted;
    bool ok;
  };
  // The third row is a raw string, so its backslashes are part of the text: an array with escaped
  // quotes is accepted like the plain one. A missing, extra or different name is refused, and so
  // are text that is not JSON and an object in place of the array.
  const Case cases[] = {
      {"区服,角色名", R"([{"name":"区服","data":"1"},{"name":"角色名","data":"x"}])", true},
      {"区服,角色名", R"([{"name":"角色名","data":"x"},{"name":"区服","data":"1"}])", true},
      {"区服,角色名", R"([{\"name\":\"区服\",\"data\":\"1\"},{\"name\":\"角色名\",\"data\":\"x\"}])", true},
      {"区服,角色名", R"([{"name":"区服","data":"1"}])", false},
      {"区服,角色名", R"([{"name":"区服","data":"1"},{"name":"角色名"},{"name":"c"}])", false},
      {"区服,角色名", R"([{"name":"区服","data":"1"},{"name":"其他","data":"x"}])", false},
      {"区服", "not json", false},
      {"区服", R"({"name":"区服"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.submitted);
    EXPECT_EQ(check_buyer_parameters(c.names, c.submitted), c.ok);
  }
}

TEST(Docking, FieldsFillTheirPlacesAsValues) {
  const Json fields = Json::parse(R"([{"name":"账号","data":"abc"},{"name":"区","data":"a&b=\"c\""}])");
  EXPECT_EQ(fill_docking_text("https://api.test/r?u=<账号>&n=1", fields, false), "https://api.test/r?u=abc&n=1");
  // With false, values are percent-encoded, so the & and = inside a value cannot start a new query
  // parameter.
  EXPECT_EQ(fill_docking_text("q=<区>&u=<账号>", fields, false), "q=a%26b%3D%22c%22&u=abc");
  // With true, values are escaped for a JSON string instead: & and = stay, the quotes get
  // backslashes, and the body remains valid JSON.
  EXPECT_EQ(fill_docking_text(R"({"zone":"<区>","u":"<账号>"})", fields, true), R"({"zone":"a&b=\"c\"","u":"abc"})");
  // Without fields the placeholder stays in the text as it is.
  EXPECT_EQ(fill_docking_text("u=<账号>", Json(), false), "u=<账号>");
}

TEST(SpendGrade, HighestThresholdReached) {
  const Json grades = Json::parse(R"([{"id":1,"money":0},{"id":2,"money":1000},{"id":3,"money":10000},
                                      {"id":4,"money":50000}])");
  struct Case {
    std::int64_t spend, grade;
  };
  // A threshold is inclusive: 999 is still grade 1, 1000 is already grade 2. Spend beyond the last
  // threshold keeps the last grade.
  const Case cases[] = {{0, 1}, {999, 1}, {1000, 2}, {9999, 2}, {10000, 3}, {50000, 4}, {900000, 4}};
  for (const Case& c : cases) EXPECT_EQ(grade_for_spend(grades, c.spend), c.grade) << c.spend;
  // With no grades to choose from the answer is 0, which is no id in the list above.
  EXPECT_EQ(grade_for_spend(Json::array(), 5000), 0);
}

TEST(ResidualCard, NextFullHour) {
  // The result is strictly later than the input: 7200 is itself a full hour and still moves on to
  // 10800.
  EXPECT_EQ(next_full_hour(7200), 10800);
  EXPECT_EQ(next_full_hour(7201), 10800);
  EXPECT_EQ(next_full_hour(10799), 10800);
}

}  // namespace
}  // namespace orvane
