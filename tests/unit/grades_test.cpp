// The single-precision rules of prices and grade progress: discount factor and
// next-grade percentage.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "storage/database.h"
#include "util/order_number.h"
#include "users/grades.h"
#include "users/profiles.h"

namespace orvane {
namespace {

// Two steps lose precision, in this order: the ratio is rounded to two decimals, then held as a
// float and cut to a whole percent. 580 of 1000 gives 0.58, whose float lies just below it, so 57
// is shown. 2 of 3 gives 0.67, whose float lies just above it, so 67 is shown.
TEST(GradeNextPercentage, TruncatesTheFloatHeldRatio) {
  struct Case {
    std::int64_t money_exp, next_money, percentage;
  };
  const Case cases[] = {
      {570, 1000, 56},  // 0.57f is just below 0.57
      {500, 1000, 50},  {0, 1000, 0},     {999, 1000, 100},  // 0.999 rounds to 1.00
      {1, 3, 33},       {2, 3, 67},       {290, 1000, 28},  // 0.29f = 0.28999999
      {580, 1000, 57},  {10, 10000, 0},   {1000, 1000, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(grade_next_percentage(grade_next_ratio(c.money_exp, c.next_money)), c.percentage)
        << c.money_exp << "/" << c.next_money;
}

TEST(GradeNextPercentage, RatioIsRoundedToTwoDecimals) {
  EXPECT_DOUBLE_EQ(grade_next_ratio(570, 1000), 0.57);
  EXPECT_DOUBLE_EQ(grade_next_ratio(1, 3), 0.33);
  EXPECT_DOUBLE_EQ(grade_next_ratio(2, 3), 0.67);
  // A next grade that needs no money counts as reached, which also avoids a division by zero.
  EXPECT_DOUBLE_EQ(grade_next_ratio(5, 0), 1.0);
  EXPECT_EQ(grade_next_percentage(1.0), 100);
}

// The next-grade figures read the grade cache; a temporary database holds
// the seed grades.
class GradeCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("orvane-grades-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(db_.open(dir_ / "data.db", 2));
    ASSERT_TRUE(db_.execute("CREATE TABLE grade (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR, money BIGINT,"
                            " price BIGINT, discount INT, rebate1 INT, rebate2 INT)"));
    // The rows go in out of id order, with a gap between 4 and 7 and a grade whose discount is 0.
    // The tests below rely on all three.
    ASSERT_TRUE(db_.execute("INSERT INTO grade VALUES (4,'钻石用户',50000,5000,85,20,15),(1,'普通用户',0,0,100,10,5),"
                            "(2,'黄金用户',1000,0,95,15,10),(3,'铂金用户',10000,2000,90,20,15),"
                            "(7,'零折',0,0,0,0,0)"));
    ASSERT_TRUE(grades_.load(db_));
  }
  void TearDown() override {
    // The database is closed before its folder is deleted, so no open file is removed under it.
    db_.close();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  Database db_;
  GradeCache grades_;
};

TEST_F(GradeCacheTest, CacheIsSortedById) {
  Json rows = grades_.rows();
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i)
    EXPECT_LT(rows[i]["id"].get<std::int64_t>(), rows[i + 1]["id"].get<std::int64_t>());
  EXPECT_EQ(grades_.next_after(1).value()["id"], 2);
  EXPECT_EQ(grades_.next_after(4).value()["id"], 7);
  EXPECT_FALSE(grades_.next_after(7).has_value());
  // Grade 5 does not exist, so it has no next grade even though 7 is higher. The search starts
  // from a grade that is present, not from a number.
  EXPECT_FALSE(grades_.next_after(5).has_value());
}

TEST_F(GradeCacheTest, DiscountFactorIsTheRoundedPercentHeldAsFloat) {
  // The factors are compared exactly, with no tolerance, because the prices shown depend on the
  // very float: a double 0.9 would make 90 out of 100 where the float makes 89.
  EXPECT_EQ(grades_.discount_factor(1), 1.0f);
  EXPECT_EQ(grades_.discount_factor(2), 0.95f);
  EXPECT_EQ(grades_.discount_factor(3), 0.9f);
  // A stored discount of 0 is a real factor of 0. Only a grade that is not in the cache falls back
  // to the full price.
  EXPECT_EQ(grades_.discount_factor(7), 0.0f);
  EXPECT_EQ(grades_.discount_factor(99), 1.0f) << "unknown grade";
  // Price 100 with discount 90 shows 89 (the float is below 0.9).
  EXPECT_EQ(static_cast<std::int64_t>(100 * static_cast<double>(grades_.discount_factor(3))), 89);
  // 30 * 0.95f is about 28.5 and is cut to 28, not rounded up.
  EXPECT_EQ(static_cast<std::int64_t>(30 * static_cast<double>(grades_.discount_factor(2))), 28);
  EXPECT_EQ(grades_.name_of(2), "黄金用户");
  EXPECT_EQ(grades_.name_of(99), "");
}

TEST_F(GradeCacheTest, NextGradeFigures) {
  Json data = Json::object();
  // Grade 2 starts at 1000, so 430 is still missing from 570. The ratio 0.57 held as a float gives
  // 56 percent.
  add_next_grade_figures(grades_, data, 1, 570);
  EXPECT_EQ(data["grade_next_name"], "黄金用户");
  EXPECT_EQ(data["grade_next_money"], 1000);
  EXPECT_EQ(data["grade_next_up"], 430);
  EXPECT_EQ(data["grade_next_percentage"], 56);

  // The same object is filled again, so each call must overwrite what the one before it left.
  add_next_grade_figures(grades_, data, 1, 500);
  EXPECT_EQ(data["grade_next_percentage"], 50);
  EXPECT_EQ(data["grade_next_up"], 500);

  // Past the next threshold, and on the highest grade: "无", 0, 0, 100.
  for (auto [grade, exp] : {std::pair{1, 1500}, std::pair{7, 0}, std::pair{42, 3}}) {
    // 1500 is past the 1000 that grade 2 asks for, 7 is the last grade, and 42 is not in the cache
    // at all. The three different causes end in the same figures.
    add_next_grade_figures(grades_, data, grade, exp);
    EXPECT_EQ(data["grade_next_name"], "无");
    EXPECT_EQ(data["grade_next_money"], 0);
    EXPECT_EQ(data["grade_next_up"], 0);
    EXPECT_EQ(data["grade_next_percentage"], 100);
  }
}

TEST(OrderNumber, ThirteenDigitsOfMillisecondsThenElevenUpperLetters) {
  // The letters differ from call to call, so several numbers are tried to give a letter out of
  // range more chances to show.
  for (int i = 0; i < 20; ++i) {
    const std::string number = make_order_number();
    ASSERT_EQ(number.size(), 24u) << number;
    // The cast is needed because std::isdigit is undefined for a negative char.
    for (int j = 0; j < 13; ++j) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(number[j]))) << number;
    for (int j = 13; j < 24; ++j) EXPECT_TRUE(number[j] >= 'A' && number[j] <= 'Z') << number;
  }
}

}  // namespace
}  // namespace orvane
