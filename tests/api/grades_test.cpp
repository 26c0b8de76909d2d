// Grades, the grade cache and grade purchase orders, over real HTTP.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>

#include "api_test_support.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// Each test gets its own fixture and with it its own shop. That is why the tests can rely on exact
// seed ids and counts, and can delete grades or restart the server without touching each other.
class GradesTest : public ::testing::Test {
 protected:
  ShopFixture fixture;
  // This refers into the fixture, so it has to be declared after it: members are initialised in
  // the order of declaration.
  Shop& shop = fixture.shop;

  fs::path db_file() const { return shop.data_dir() / "数据" / "data.db"; }
  std::string new_user(const std::string& name) {
    // The qq number given here comes back as the "info" of a grade order in the purchase test.
    Json reg = shop.api("/api/user/register", {{"user", name}, {"password", "secret1"}, {"qq", "30003"}});
    EXPECT_EQ(reg["code"], 0) << reg;
    return shop.login(name, "secret1");
  }
  Json admin(const std::string& path, const Json& params = Json::object()) {
    // The admin login happens on first use and is then reused until the token is cleared.
    if (admin_token_.empty()) admin_token_ = shop.admin_token();
    return shop.api(path, params, admin_token_);
  }
  void set_grade(const std::string& token, int grade) {
    // The caller has only a token, so the user's id is looked up with it before the administrator
    // changes the grade.
    const std::int64_t id = shop.api("/api/user/info", {}, token)["data"]["id"];
    ASSERT_EQ(admin("/api/user/add", {{"id", id}, {"grade", grade}})["code"], 0);
  }
  void edit_web_conf(const Json& changes) {
    // The order matters: the server is stopped before its settings are edited, and it is started
    // again to read them. Clearing the token makes the next admin call log in to the restarted
    // server.
    shop.stop();
    edit_settings_document(shop, "WebConf", changes);
    admin_token_.clear();
    ASSERT_TRUE(shop.start()) << shop.output();
  }

 private:
  std::string admin_token_;
};

Json names_of(const Json& list) {
  // Starting from an array makes an empty list compare as [] and not as null.
  Json out = Json::array();
  for (const auto& row : list) out.push_back(row["name"]);
  return out;
}

}  // namespace

TEST_F(GradesTest, SelectListsTheSeedGradesById) {
  Json reply = shop.api("/api/grade/select");
  ASSERT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["message"], "获取成功");
  EXPECT_EQ(names_of(reply["data"]["list"]), Json({"普通用户", "黄金用户", "铂金用户", "钻石用户"}));
  // The list is ordered by id, so index 1 is grade 2.
  const Json& gold = reply["data"]["list"][1];
  EXPECT_EQ(gold["money"], 1000);
  EXPECT_EQ(gold["discount"], 95);
}

TEST_F(GradesTest, AddChecksItsInputInOrder) {
  struct Case {
    Json params;
    const char* message;
  };
  const Json base = {{"name", "白银用户"}, {"money", 500}, {"price", 100}, {"discount", 98}, {"rebate1", 1}, {"rebate2", 1}};
  // Changes one field in a copy of a valid grade, so each refusal below can only come from that
  // field.
  auto with = [&](const char* key, Json value) {
    Json p = base;
    p[key] = value;
    return p;
  };
  const Case cases[] = {
      {with("name", ""), "等级名错误"},
      {with("price", -1), "等级出售价格不能小于0"},
      {with("discount", 101), "折扣错误，请设置0-100之间的数字"},
      {with("discount", -1), "折扣错误，请设置0-100之间的数字"},
      {with("rebate1", 101), "一级返利错误，请设置0-100之间的数字"},
      {with("rebate2", -5), "二级返利错误，请设置0-100之间的数字"},
  };
  for (const auto& c : cases) {
    Json reply = admin("/api/grade/add", c.params);
    EXPECT_EQ(reply["code"], 2002) << c.params;
    EXPECT_EQ(reply["message"], c.message) << c.params;
  }
  // Besides proving that no refused grade was saved, this reads the list before the adds, so the
  // later count of 6 shows that the list was renewed.
  EXPECT_EQ(shop.api("/api/grade/select")["data"]["list"].size(), 4u) << "nothing saved";

  // Both ends of the range 0 to 100 are valid; the cases above use -1 and 101, the nearest values
  // outside.
  for (int discount : {0, 100}) {
    Json reply = admin("/api/grade/add", with("discount", discount));
    EXPECT_EQ(reply["code"], 0) << reply;
    EXPECT_EQ(reply["message"], "添加成功！");
    // The seed grades have ids 1 to 4, so a new one must be higher.
    EXPECT_GT(reply["data"]["id"].get<std::int64_t>(), 4);
  }
  EXPECT_EQ(shop.api("/api/grade/select")["data"]["list"].size(), 6u) << "the cache follows an add";

  const std::string user = new_user("gradeus1");
  // The fields are valid here, so the refusal is about the caller, who is an ordinary user.
  EXPECT_EQ(shop.api("/api/grade/add", base, user)["code"], 2001);
}

TEST_F(GradesTest, EditKeepsUnsentColumns) {
  // Only the name is sent. The money, discount and rebate checked below must keep their seed
  // values.
  Json reply = admin("/api/grade/add", {{"id", 2}, {"name", "金卡用户"}});
  EXPECT_EQ(reply["code"], 0) << reply;
  EXPECT_EQ(reply["message"], "编辑成功！");
  EXPECT_EQ(reply["data"]["id"], 2);
  Json gold = shop.api("/api/grade/select")["data"]["list"][1];
  EXPECT_EQ(gold["name"], "金卡用户");
  EXPECT_EQ(gold["money"], 1000);
  EXPECT_EQ(gold["discount"], 95);
  EXPECT_EQ(gold["rebate1"], 15);
}

TEST_F(GradesTest, DeleteMovesUsersToGradeOneAndProtectsGradeOne) {
  Json refused = admin("/api/grade/del", {{"id", 1}});
  // The complete reply is compared, so a missing or additional field fails too.
  EXPECT_EQ(refused, Json({{"stat", false}, {"code", 1032}, {"message", "默认等级禁止删除"}, {"data", ""}}));

  const std::string a = new_user("gradedl1");
  const std::string b = new_user("gradedl2");
  set_grade(a, 3);
  set_grade(b, 3);
  Json deleted = admin("/api/grade/del", {{"id", 3}});
  EXPECT_EQ(deleted["code"], 0) << deleted;
  EXPECT_EQ(deleted["message"], "删除成功");
  // "num" counts the deleted grades and "user_num" the users moved to grade 1, here a and b.
  EXPECT_EQ(deleted["data"], Json({{"num", 1}, {"user_num", 2}}));
  EXPECT_EQ(shop.api("/api/user/info", {}, a)["data"]["grade"], 1);
  EXPECT_EQ(shop.api("/api/user/info", {}, b)["data"]["grade_name"], "普通用户");
  EXPECT_EQ(names_of(shop.api("/api/grade/select")["data"]["list"]), Json({"普通用户", "黄金用户", "钻石用户"}))
      << "the cache follows a delete";
  // The next grade of grade 2 is now grade 4.
  set_grade(a, 2);
  // The next grade is found among those that remain; it is not simply the id plus one.
  EXPECT_EQ(shop.api("/api/user/info", {}, a)["data"]["grade_next_name"], "钻石用户");
}

TEST_F(GradesTest, ListFlagsFollowTheSettings) {
  // Each setting is the lowest grade id that has the flag, stored as text. With "3" the oem flag
  // is on for grades 3 and 4, and with "2" canka is on for 2, 3 and 4.
  edit_web_conf({{"oem_grade", "3"}, {"canka_grade", "2"}});
  Json list = shop.api("/api/grade/list")["data"]["list"];
  ASSERT_EQ(list.size(), 4u);
  const bool oem[] = {false, false, true, true};
  const bool canka[] = {false, true, true, true};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i]["oem"], oem[i]) << i;
    EXPECT_EQ(list[i]["canka"], canka[i]) << i;
  }
  EXPECT_FALSE(shop.api("/api/grade/select")["data"]["list"][0].contains("oem"));
}

TEST_F(GradesTest, GoodsFreeChoicesForTheAdministrator) {
  Json reply = admin("/api/grade/goodsfree");
  ASSERT_EQ(reply["code"], 0);
  const Json& list = reply["data"]["list"];
  // The four grades come after an additional first entry with id 0, which stands for no free
  // grade.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], Json({{"id", 0}, {"name", "不设置"}}));
  EXPECT_EQ(list[4], Json({{"id", 4}, {"name", "钻石用户"}}));
  EXPECT_EQ(shop.api("/api/grade/goodsfree")["code"], 2001);
}

TEST_F(GradesTest, BuyCreatesAnUnpaidGradeOrder) {
  EXPECT_EQ(shop.api("/api/grade/buy", {{"id", 2}})["message"], "请登录后购买");
  const std::string token = new_user("gradeby1");
  EXPECT_EQ(shop.api("/api/grade/buy", {{"id", 9}}, token)["message"], "等级查询失败，请联系管理员");

  // A grade of price 0 is not sold: it is reached by spending or given.
  const Json free_grade = shop.api("/api/grade/buy", {{"id", 2}}, token);
  EXPECT_EQ(free_grade["code"], 2000);
  EXPECT_EQ(free_grade["message"], "该等级不支持购买");
  // A refused purchase must leave no order behind. The result is plain text, with a line break
  // after each row.
  EXPECT_EQ(sql_text(db_file(), "SELECT count(*) FROM orders WHERE type=4"), "0\n");

  Json reply = shop.api("/api/grade/buy", {{"id", 4}}, token);
  ASSERT_EQ(reply["code"], 0) << reply;
  EXPECT_EQ(reply["message"], "下单成功 ");
  const Json& order = reply["data"];
  EXPECT_EQ(order["id"], 0);
  const std::string order_id = order["order_id"];
  // regex_match covers the whole string, so the id must be exactly 13 digits followed by 11
  // capital letters.
  EXPECT_TRUE(std::regex_match(order_id, std::regex("[0-9]{13}[A-Z]{11}"))) << order_id;
  EXPECT_EQ(order["status"], 1);
  EXPECT_EQ(order["type"], 4);
  // In an order of type 4 the goods fields hold the id and name of the grade.
  EXPECT_EQ(order["goods_id"], 4);
  EXPECT_EQ(order["goods_name"], "钻石用户");
  EXPECT_EQ(order["nub"], 1);
  EXPECT_EQ(order["money"], 5000);
  EXPECT_EQ(order["info"], "30003");
  EXPECT_EQ(order["remarks"], "升级用户等级：钻石用户");
  EXPECT_EQ(order["time_out"].get<std::int64_t>() - order["time_new"].get<std::int64_t>(), 600);
  // The payment time stays 0 as long as the order is unpaid.
  EXPECT_EQ(order["time_pay"], 0);

  // The stored row is checked as well as the reply; columns are separated by "|".
  EXPECT_EQ(sql_text(db_file(), "SELECT status, type, goods_id, money FROM orders WHERE order_id='" + order_id + "'"),
            "1|4|4|5000\n");
  EXPECT_EQ(sql_text(db_file(), "SELECT count(*) FROM orders WHERE type=4"), "1\n");

  set_grade(token, 3);
  // The user's own grade 3 is refused just like the lower grade 2. Grade 2 got the "not for sale"
  // message earlier, so the comparison with the user's grade comes before the price check.
  for (int id : {3, 2}) {
    Json higher = shop.api("/api/grade/buy", {{"id", id}}, token);
    EXPECT_EQ(higher["code"], 2000);
    EXPECT_EQ(higher["message"], std::string("您的等级高于") + (id == 3 ? "铂金用户" : "黄金用户") + ",无需购买");
  }
}

}  // namespace orvane::test
