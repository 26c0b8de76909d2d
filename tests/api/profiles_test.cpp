// Profiles, API keys and user administration, over real HTTP.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>

#include "api_test_support.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new object of this class for each test, so the fixture and the cached
// administrator token are not shared between tests. Most checks go through the HTTP interface;
// db_file serves those that must arrange or inspect rows directly.
class ProfilesTest : public ::testing::Test {
 protected:
  // Must stay declared before shop, which is a reference into it and is initialised in declaration
  // order.
  ShopFixture fixture;
  Shop& shop = fixture.shop;

  fs::path db_file() const { return shop.data_dir() / "数据" / "data.db"; }

  // Registers and logs in; returns the token.
  std::string new_user(const std::string& name, const std::string& qq = "20002") {
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a string.
    Json reg = shop.api("/api/user/register", {{"user", name}, {"password", "secret1"}, {"qq", qq}});
    EXPECT_EQ(reg["code"], 0) << reg;
    return shop.login(name, "secret1");
  }
  // Asks the shop itself who the token belongs to, and gives 0 when the reply's data has no id.
  std::int64_t id_of(const std::string& token) { return shop.api("/api/user/info", {}, token)["data"].value("id", 0); }
  Json admin(const std::string& path, const Json& params = Json::object()) {
    // The administrator logs in on the first call only; later calls in the same test reuse that
    // session.
    if (admin_token_.empty()) admin_token_ = shop.admin_token();
    return shop.api(path, params, admin_token_);
  }

 private:
  std::string admin_token_;
};

}  // namespace

// Checks a newly registered account, which has spent nothing: the next grade starts at 1000, so
// the whole 1000 is still to go and the progress is 0 percent.
TEST_F(ProfilesTest, InfoHasTheRowWithoutPasswordAndTheGradeFigures) {
  const std::string token = new_user("pinfo01");
  EXPECT_EQ(shop.api("/api/user/info")["message"], "查询失败，请先登录再查询");
  Json info = shop.api("/api/user/info", {}, token);
  ASSERT_EQ(info["code"], 0) << info;
  EXPECT_EQ(info["message"], "获取成功");
  const Json& d = info["data"];
  EXPECT_FALSE(d.contains("password"));
  for (const char* key : {"id", "superior_id", "name", "money", "money_frozen", "money_exp", "qq", "wechat", "phone",
                          "openid", "mail", "grade", "code_wx", "code_ali", "tixian_wx", "tixian_ali", "keys",
                          "avatar"})
    EXPECT_TRUE(d.contains(key)) << key;
  EXPECT_EQ(d["grade_name"], "普通用户");
  EXPECT_EQ(d["grade_discount"], 100);
  EXPECT_EQ(d["grade_rebate1"], 10);
  EXPECT_EQ(d["grade_rebate2"], 5);
  EXPECT_EQ(d["grade_next_name"], "黄金用户");
  EXPECT_EQ(d["grade_next_money"], 1000);
  EXPECT_EQ(d["grade_next_up"], 1000);
  EXPECT_EQ(d["grade_next_percentage"], 0);
}

// The percentage is cut, not rounded, after floating-point arithmetic. For 570 of 1000, 0.57 * 100
// comes out just below 57 in a double, so 56 is expected; 500 of 1000 gives exactly 50. A change
// to integer arithmetic would yield 57 and fail here.
TEST_F(ProfilesTest, NextGradePercentageFollowsTheFloatRule) {
  const std::string token = new_user("pgrade1");
  const std::int64_t id = id_of(token);
  struct Case {
    std::int64_t money_exp, grade, up, percentage;
    const char* next_name;
    std::int64_t next_money;
  };
  // The amount still missing is the next threshold less money_exp: 1000 - 570 = 430 and 10000 -
  // 5700 = 4300. The last two rows expect no next grade, once because 1200 already exceeds the
  // threshold of 1000 while the grade is still 1, and once for grade 4.
  const Case cases[] = {{570, 1, 430, 56, "黄金用户", 1000},
                        {500, 1, 500, 50, "黄金用户", 1000},
                        {5700, 2, 4300, 56, "铂金用户", 10000},
                        {1200, 1, 0, 100, "无", 0},
                        {99999, 4, 0, 100, "无", 0}};
  for (const auto& c : cases) {
    // One account is moved through all cases by administrator edits, so the cases run in sequence
    // and money_exp in the failure text tells which one broke.
    Json edit = admin("/api/user/add", {{"id", id}, {"money_exp", c.money_exp}, {"grade", c.grade}});
    ASSERT_EQ(edit["code"], 0) << edit;
    Json d = shop.api("/api/user/info", {}, token)["data"];
    EXPECT_EQ(d["grade_next_percentage"], c.percentage) << c.money_exp;
    EXPECT_EQ(d["grade_next_up"], c.up) << c.money_exp;
    EXPECT_EQ(d["grade_next_name"], c.next_name) << c.money_exp;
    EXPECT_EQ(d["grade_next_money"], c.next_money) << c.money_exp;
  }
}

TEST_F(ProfilesTest, UpdateReplacesContactFieldsAndChecksTheMail) {
  const std::string token = new_user("pupdat1");
  Json full = {{"avatar", "a.png"}, {"qq", "123"}, {"phone", "555"},       {"mail", "me@example.com"},
               {"tixian_wx", "wx"}, {"tixian_ali", "ali"}, {"code_wx", "cw"}, {"code_ali", "ca"}};
  Json ok = shop.api("/api/user/update", full, token);
  EXPECT_EQ(ok["code"], 0);
  EXPECT_EQ(ok["message"], "修改成功");
  Json d = shop.api("/api/user/info", {}, token)["data"];
  // Every field sent must read back under the same name with the same value.
  for (auto& [key, value] : full.items()) EXPECT_EQ(d[key], value) << key;

  // The phone changes together with the bad address, so finding the old phone afterwards shows
  // that the request was refused as a whole and not saved field by field.
  Json bad = full;
  bad["mail"] = "no-at-sign";
  bad["phone"] = "999";
  Json refused = shop.api("/api/user/update", bad, token);
  EXPECT_EQ(refused["code"], 2002);
  EXPECT_EQ(refused["message"], "邮箱格式错误");
  EXPECT_EQ(shop.api("/api/user/info", {}, token)["data"]["phone"], "555") << "nothing saved";

  // A field left out is cleared, not kept: the phone goes from "555" to "". The administrator's
  // edit differs, as it keeps what is not sent.
  Json without_phone = full;
  without_phone.erase("phone");
  EXPECT_EQ(shop.api("/api/user/update", without_phone, token)["code"], 0);
  d = shop.api("/api/user/info", {}, token)["data"];
  EXPECT_EQ(d["phone"], "");
  EXPECT_EQ(d["name"], "pupdat1") << "name is not touched";
  EXPECT_EQ(shop.api("/api/user/update", full)["message"], "未登录，无法修改个人信息");
}

// Of 35 rows with rising times the newest 30 must come back, newest first, so the list runs from
// r35 down to r6 and r1 to r5 fall off.
TEST_F(ProfilesTest, MoneyListsTheLatestThirtyLedgerRows) {
  const std::string token = new_user("pmoney1");
  const std::int64_t id = id_of(token);
  // The rows are written straight to the database in a single transaction, which spares one commit
  // per row.
  std::string sql = "BEGIN;";
  for (int i = 1; i <= 35; ++i)
    sql += "INSERT INTO money (user_id, type, time, changes, money, remarks) VALUES (" + std::to_string(id) +
           ", 1, " + std::to_string(1700000000 + i) + ", " + std::to_string(i) + ", 0, 'r" + std::to_string(i) + "');";
  // The extra row belongs to user 1 and must not appear in this user's list.
  sql_exec(db_file(), sql + "INSERT INTO money (user_id, type, time, changes, money, remarks) VALUES (1,1,1,1,1,'x');COMMIT;");
  Json reply = shop.api("/api/user/money", {}, token);
  ASSERT_EQ(reply["code"], 0) << reply;
  EXPECT_EQ(reply["message"], "查询成功");
  const Json& list = reply["data"]["list"];
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list[0]["remarks"], "r35");
  EXPECT_EQ(list[29]["remarks"], "r6");
  EXPECT_EQ(shop.api("/api/user/money")["code"], 2003);
}

TEST_F(ProfilesTest, ApiKeyResetTakesEffectAtOnce) {
  // Keys are given at start to accounts without one (the administrator here).
  Json admin_key = admin("/api/open/key");
  EXPECT_EQ(admin_key["code"], 0) << admin_key;
  // A key is exactly 32 upper-case hexadecimal digits; regex_match must cover the whole text.
  EXPECT_TRUE(std::regex_match(admin_key["data"].value("key", ""), std::regex("[0-9A-F]{32}")));

  const std::string token = new_user("pkeys01");
  EXPECT_EQ(shop.api("/api/open/key")["message"], "请登录后进行查询");
  // An account registered while the shop runs has no key until it asks for a reset.
  Json none = shop.api("/api/open/key", {}, token);
  EXPECT_EQ(none["code"], 2000);
  EXPECT_EQ(none["message"], "未找到您的密钥，请联系管理员");

  const std::string first = shop.api("/api/open/key/res", {}, token)["data"]["key"];
  // Reading the key must return what the reset handed out, without making a new one.
  EXPECT_EQ(shop.api("/api/open/key", {}, token)["data"]["key"], first);
  const std::string second = shop.api("/api/open/key/res", {}, token)["data"]["key"];
  ASSERT_NE(first, second);
  // Identifies the caller by the key header alone, with no session token, and gives "" when the
  // reply carries no name.
  auto who = [&](const std::string& key) {
    return shop.post("/api/user/info", Json::object(), {"key: " + key}).json()["data"].value("name", "");
  };
  EXPECT_EQ(who(second), "pkeys01");
  EXPECT_EQ(who(first), "") << "the old key stops at once";
}

// One path serves both jobs: a request without an id adds an account, one with an id edits it. The
// test follows a single account through creation, edits and a password change, so the steps depend
// on their order.
TEST_F(ProfilesTest, AdministratorAddsAndEditsAccounts) {
  Json created = admin("/api/user/add", {{"name", "padmin1"}, {"password", "secret1"}, {"qq", "1"}, {"money", 300}});
  ASSERT_EQ(created["code"], 0) << created;
  EXPECT_EQ(created["message"], "添加成功！");
  const std::int64_t id = created["data"]["id"];
  EXPECT_NE(shop.login("padmin1", "secret1"), "");

  // Each refusal has its own code: 1001 for a name already taken, 1004 for a quote in the name,
  // 1003 for a name of five letters and 1002 for a password of five characters.
  EXPECT_EQ(admin("/api/user/add", {{"name", "padmin1"}, {"password", "secret1"}})["code"], 1001);
  EXPECT_EQ(admin("/api/user/add", {{"name", "pad'min"}, {"password", "secret1"}})["code"], 1004);
  EXPECT_EQ(admin("/api/user/add", {{"name", "short"}, {"password", "secret1"}})["code"], 1003);
  Json weak = admin("/api/user/add", {{"name", "padmin2"}, {"password", "12345"}});
  EXPECT_EQ(weak["code"], 1002);
  EXPECT_EQ(weak["message"], "密码太简单，至少6位");

  // An edit without a password keeps the stored one; superior 0 becomes 1.
  Json edited = admin("/api/user/add", {{"id", id}, {"money", 900}, {"superior_id", 0}});
  EXPECT_EQ(edited["code"], 0) << edited;
  EXPECT_EQ(edited["message"], "编辑成功！");
  EXPECT_EQ(edited["data"]["id"], id);
  // Logging in with the first password shows that the edit left it alone. The token is also used
  // at the end as that of an ordinary account.
  const std::string token = shop.login("padmin1", "secret1");
  ASSERT_NE(token, "");
  // The balance was sent and changes from 300 to 900; qq was not sent and stays "1" from the
  // creation.
  Json d = shop.api("/api/user/info", {}, token)["data"];
  EXPECT_EQ(d["money"], 900);
  EXPECT_EQ(d["qq"], "1");
  EXPECT_EQ(d["superior_id"], 1);

  EXPECT_EQ(admin("/api/user/add", {{"id", id}, {"password", "changed1"}})["code"], 0);
  // login gives "" on failure, so the old password must stop working as soon as the new one is
  // set.
  EXPECT_EQ(shop.login("padmin1", "secret1"), "");
  EXPECT_NE(shop.login("padmin1", "changed1"), "");

  // An ordinary account may not add users, even with otherwise valid values.
  Json denied = shop.api("/api/user/add", {{"name", "padmin3"}, {"password", "secret1"}}, token);
  EXPECT_EQ(denied["code"], 2001);
}

// Every balance change by an administrator leaves a ledger row holding the difference and the
// resulting balance. Creation with 500 records +500, and the edit to 200 records -300.
TEST_F(ProfilesTest, AdministratorBalanceChangesAreExplainedByTheLedger) {
  Json created = admin("/api/user/add", {{"name", "pledger1"}, {"password", "secret1"}, {"money", 500}});
  ASSERT_EQ(created["code"], 0) << created;
  const std::int64_t id = created["data"]["id"];
  const std::string row = std::to_string(id);
  ASSERT_EQ(admin("/api/user/add", {{"id", id}, {"money", 200}})["code"], 0);
  // An edit that sends no balance moves none.
  ASSERT_EQ(admin("/api/user/add", {{"id", id}, {"qq", "777"}})["code"], 0);

  Json list = shop.api("/api/user/money", {}, shop.login("pledger1", "secret1"))["data"]["list"];
  Json seen = Json::array();
  // Only type, changes and money are compared, so ids, times and remarks do not matter.
  for (const auto& entry : list)
    seen.push_back({{"type", entry["type"]}, {"changes", entry["changes"]}, {"money", entry["money"]}});
  // Newest first, and exactly two rows: the edit of qq must add none.
  EXPECT_EQ(seen, Json::parse(R"([{"type":7,"changes":-300,"money":200},{"type":7,"changes":500,"money":500}])"));
  // The ledger must add up to the stored balance, here 500 - 300 = 200.
  EXPECT_EQ(sql_scalar(db_file(), "SELECT SUM(changes) FROM money WHERE user_id=" + row),
            sql_scalar(db_file(), "SELECT money FROM user WHERE id=" + row));
}

// The balance and its ledger row must be saved together or not at all, so a failed ledger insert
// has to take the balance change back with it.
TEST_F(ProfilesTest, BalanceChangeIsUndoneWhenItsLedgerRowFails) {
  Json created = admin("/api/user/add", {{"name", "pledger2"}, {"password", "secret1"}, {"money", 100}});
  ASSERT_EQ(created["code"], 0) << created;
  const std::int64_t id = created["data"]["id"];
  const std::string row = std::to_string(id);
  // Set up only after the creation, whose own ledger row has to succeed first.
  refuse_inserts(db_file(), "money", "NEW.user_id=" + row);
  Json refused = admin("/api/user/add", {{"id", id}, {"money", 800}});
  EXPECT_EQ(refused["code"], 2000) << refused;
  EXPECT_EQ(sql_scalar(db_file(), "SELECT money FROM user WHERE id=" + row), 100);
  // The one row left is that of the opening balance of 100.
  EXPECT_EQ(sql_scalar(db_file(), "SELECT COUNT(*) FROM money WHERE user_id=" + row), 1);
}

TEST_F(ProfilesTest, DeletingAUserDropsItsSessionAndKey) {
  // User 1, id 0 and text that is no number are all refused alike. The whole reply is compared, so
  // an added or missing member fails too.
  for (const Json& bad : {Json(1), Json(0), Json("abc")}) {
    Json refused = admin("/api/user/del", {{"id", bad}});
    EXPECT_EQ(refused, Json({{"stat", false}, {"code", 1032}, {"message", "用户id不合法"}, {"data", ""}})) << bad;
  }
  const std::string token = new_user("pdelet1");
  const std::int64_t id = id_of(token);
  // The account needs a key before it is deleted, or the key check below would prove nothing.
  const std::string key = shop.api("/api/open/key/res", {}, token)["data"]["key"];
  Json deleted = admin("/api/user/del", {{"id", id}});
  EXPECT_EQ(deleted["code"], 0);
  EXPECT_EQ(deleted["message"], "删除成功");
  EXPECT_EQ(deleted["data"]["nub"], 1);
  // Both ways in are tried after the deletion, the session token and then the key, since either
  // could outlive the account on its own.
  EXPECT_EQ(shop.api("/api/user/checklogin1", {}, token)["data"]["ok"], false);
  EXPECT_EQ(shop.post("/api/user/checklogin1", Json::object(), {"key: " + key}).json()["data"]["ok"], false);
  // Deleting a missing user is no error; nub reports how many accounts went, now 0.
  EXPECT_EQ(admin("/api/user/del", {{"id", id}})["data"]["nub"], 0);
}

// Three names contain "plist", so pages of two make two pages. Sorted by falling id, the first
// page holds plist03 and plist02, which leaves plist01, the oldest, alone on the second.
TEST_F(ProfilesTest, SelectPagesFiltersAndSorts) {
  for (const char* name : {"plist01", "plist02", "plist03", "other01"}) new_user(name);
  Json page = admin("/api/user/select", {{"word", "plist"}, {"limit", 2}, {"page", 2}, {"order", "id"}, {"desc", 1}});
  ASSERT_EQ(page["code"], 0) << page;
  EXPECT_EQ(page["message"], "获取成功");
  const Json& d = page["data"];
  EXPECT_EQ(d["nub"], 3);
  EXPECT_EQ(d["max"], 2);
  EXPECT_EQ(d["page"], 2);
  EXPECT_EQ(d["limit"], 2);
  ASSERT_EQ(d["list"].size(), 1u);
  EXPECT_EQ(d["list"][0]["name"], "plist01");
  EXPECT_FALSE(d["list"][0].contains("password"));

  // The four accounts registered above and one the shop already had make five of grade 1.
  EXPECT_EQ(admin("/api/user/select", {{"grade", 1}})["data"]["nub"], 5);
  EXPECT_EQ(admin("/api/user/select", {{"grade", 3}})["data"]["nub"], 0);
  // A sort text that is no plain column name is refused as a whole, not replaced by a default
  // order.
  EXPECT_EQ(admin("/api/user/select", {{"order", "id;DROP TABLE user"}})["code"], 2000);
  // Without a limit in the request, pages hold 20 rows.
  EXPECT_EQ(admin("/api/user/select")["data"]["limit"], 20);
}

TEST_F(ProfilesTest, SuperiorListsInvitedAccounts) {
  const std::string token = new_user("pinvit1");
  EXPECT_EQ(shop.api("/api/user/superior")["message"], "请登录后设置");
  // Having invited nobody is a success with an empty array, not an error or a null.
  Json empty = shop.api("/api/user/superior", {}, token);
  EXPECT_EQ(empty["code"], 0);
  EXPECT_EQ(empty["data"]["list"], Json::array());
  Json admin_list = admin("/api/user/superior");
  // new_user sends no sid, so the account registered above is itself in this list.
  ASSERT_GE(admin_list["data"]["list"].size(), 1u) << "registrations without a sid are invited by user 1";
  // Each entry shows exactly six members, so exposing another column of the account fails here.
  EXPECT_EQ(admin_list["data"]["list"][0].size(), 6u);
}

}  // namespace orvane::test
