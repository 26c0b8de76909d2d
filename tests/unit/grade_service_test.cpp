// The grade service on a temporary database made from the shipped schema and
// seed: administration refusals, the cache kept in step, grade purchases.
#include <gtest/gtest.h>

#include "storage/database.h"
#include "storage/shop_settings.h"
#include "storage/statuses.h"
#include "storage_test_support.h"
#include "users/grades.h"

namespace orvane {
namespace {

// The id under which SetUp adds the one buyer, who starts on grade 1 with no money.
constexpr std::int64_t kBuyer = 5;

// Each test gets its own database with the four seed grades and one buyer. The service and the
// tests share the same grades object, so a test sees at once whether a change to the table also
// reached the cache. The service takes db, grades and settings and is therefore declared after
// them.
class GradeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.open(dir.path() / "data.db", 2));
    auto conn = db.acquire();
    ASSERT_TRUE(conn->execute_script(testing_support::schema_sql())) << conn->last_error();
    ASSERT_TRUE(conn->execute_script(testing_support::seed_sql())) << conn->last_error();
    ASSERT_TRUE(conn->execute("INSERT INTO user (id, superior_id, name, password, money, qq, grade) "
                              "VALUES (?, 1, 'buyer01', 'x', 0, '10001', 1)",
                              {kBuyer}));
    ASSERT_TRUE(grades.load(db));
  }

  // Gives -1 when the query finds no row, so a missing user is not confused with a zero.
  std::int64_t count(const std::string& sql, const SqlParams& params = {}) {
    auto row = db.first_row(sql, params);
    return row ? row->begin()->get<std::int64_t>() : -1;
  }

  // A form in which every field is valid. Tests spoil one field at a time, so a refusal can be put
  // down to that field alone.
  Json grade_fields(std::string name) {
    return Json{{"name", std::move(name)}, {"money", 20000}, {"price", 3000}, {"discount", 88},
                {"rebate1", 10},           {"rebate2", 5}};
  }

  testing_support::TempDir dir;
  Database db;
  GradeCache grades;
  ShopSettings settings;
  GradeService service{db, grades, settings};
};

TEST_F(GradeServiceTest, AddRefusesEachBadFieldAndSavesNothing) {
  struct Case {
    const char* field;
    Json value;
    const char* message;
  };
  // The numbers lie just outside their ranges: -1 below the lower limit and 101 above the upper
  // one.
  const Case cases[] = {
      {"name", "", "等级名错误"},
      {"price", -1, "等级出售价格不能小于0"},
      {"discount", 101, "折扣错误，请设置0-100之间的数字"},
      {"rebate1", -1, "一级返利错误，请设置0-100之间的数字"},
      {"rebate2", 101, "二级返利错误，请设置0-100之间的数字"},
  };
  for (const auto& c : cases) {
    Json fields = grade_fields("白银用户");
    fields[c.field] = c.value;
    auto result = service.add(fields);
    ASSERT_FALSE(result.ok()) << c.field;
    EXPECT_EQ(result.failure().code, kInvalid) << c.field;
    EXPECT_EQ(result.failure().message, c.message);
  }
  // Both the table and the cache must still hold the four seed grades; a refused form may change
  // neither.
  EXPECT_EQ(count("SELECT COUNT(*) FROM grade"), 4);
  EXPECT_EQ(grades.rows().size(), 4u);
}

TEST_F(GradeServiceTest, AddAndEditReloadTheCache) {
  auto added = service.add(grade_fields("白银用户"));
  ASSERT_TRUE(added.ok()) << added.failure().message;
  EXPECT_EQ(added->message, "添加成功！");
  const std::int64_t id = added->data["id"].get<std::int64_t>();
  EXPECT_EQ(id, 5);
  EXPECT_EQ(grades.name_of(id), "白银用户");
  // Finding the new grade after grade 4 works only if the service reloaded the cache after its
  // insert.
  EXPECT_EQ(grades.next_after(4).value()["id"], id);

  Json edit = grade_fields("白银用户二");
  // With an id in the form, add edits that grade. The row count of 5 at the end shows that no
  // sixth grade was made.
  edit["id"] = id;
  auto edited = service.add(edit);
  ASSERT_TRUE(edited.ok()) << edited.failure().message;
  EXPECT_EQ(edited->message, "编辑成功！");
  EXPECT_EQ(edited->data["id"], id);
  EXPECT_EQ(grades.name_of(id), "白银用户二");
  EXPECT_EQ(count("SELECT COUNT(*) FROM grade"), 5);
}

TEST_F(GradeServiceTest, RemoveMovesUsersToTheDefaultGradeAndKeepsTheDefault) {
  // Grade 1 is where users of a deleted grade are moved, so it has to stay.
  auto kept = service.remove(1);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.failure().code, kDefaultRowKept);
  EXPECT_EQ(kept.failure().message, "默认等级禁止删除");
  EXPECT_TRUE(grades.find(1).has_value());

  ASSERT_TRUE(db.execute("UPDATE user SET grade=3 WHERE id=?", {kBuyer}));
  auto removed = service.remove(3);
  ASSERT_TRUE(removed.ok()) << removed.failure().message;
  // The one grade removed and the one user moved are counted separately.
  EXPECT_EQ(removed->data, (Json{{"num", 1}, {"user_num", 1}}));
  EXPECT_FALSE(grades.find(3).has_value()) << "the cache is reloaded";
  // Grade 3 leaves a gap, so the grade after 2 is now 4. The order goes by the ids present and not
  // by adding one.
  EXPECT_EQ(grades.next_after(2).value()["id"], 4);
  EXPECT_EQ(count("SELECT grade FROM user WHERE id=?", {kBuyer}), 1);
}

TEST_F(GradeServiceTest, BuyCreatesAGradeOrderAtTheGradesPrice) {
  auto order = service.buy(Caller{kBuyer}, 3);
  ASSERT_TRUE(order.ok()) << order.failure().message;
  EXPECT_EQ((*order)["type"], kGradeOrder);
  EXPECT_EQ((*order)["money"], 2000);

  // A grade order lives in the same table as other orders: goods_id holds the grade's id,
  // goods_name its name, and info the buyer's qq. Code that reads goods_id has to look at type
  // first.
  auto stored = db.first_row("SELECT * FROM orders WHERE order_id=?", {(*order)["order_id"]});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["type"], kGradeOrder);
  EXPECT_EQ((*stored)["status"], kAwaitingPayment);
  EXPECT_EQ((*stored)["money"], 2000);
  EXPECT_EQ((*stored)["user_id"], kBuyer);
  EXPECT_EQ((*stored)["goods_id"], 3);
  EXPECT_EQ((*stored)["goods_name"], "铂金用户");
  EXPECT_EQ((*stored)["info"], "10001");
}

TEST_F(GradeServiceTest, BuyRefusals) {
  // The buyer is put on grade 3, so both a lower grade and the same grade are refused, with the
  // same wording.
  ASSERT_TRUE(db.execute("UPDATE user SET grade=3 WHERE id=?", {kBuyer}));
  struct Case {
    std::int64_t user_id, grade_id;
    const char* message;
  };
  const Case cases[] = {
      {kBuyer, 2, "您的等级高于黄金用户,无需购买"},
      {kBuyer, 3, "您的等级高于铂金用户,无需购买"},
      {kBuyer, 99, "等级查询失败，请联系管理员"},
      {77, 4, "用户查询失败，请联系管理员"},
  };
  for (const auto& c : cases) {
    auto order = service.buy(Caller{c.user_id}, c.grade_id);
    ASSERT_FALSE(order.ok()) << c.message;
    // All four refusals share one code, so only the message tells them apart.
    EXPECT_EQ(order.failure().code, kInternal);
    EXPECT_EQ(order.failure().message, c.message);
  }
  // The checks come before the insert, so no unpaid order is left behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
}

}  // namespace
}  // namespace orvane
