// Site settings, content tables, the menu and the robot's keyword replies over real HTTP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_test_support.h"
#include "fake_smtp.h"

namespace orvane::test {
namespace {

// Drives the site settings, content, menu, robot and test mail routes of a running shop and
// compares each reply's code, message and data with what was stored. Administrator calls go
// through admin(), while shop().api() carries a buyer's token or none, which is how the permission
// checks are made. Where a reply alone proves too little, the tests read the tables directly with
// scalar() or sql_text(). The fixtures share one shop within a suite, so the tests that need exact
// counts or row orders first clear or refill their table, or compare with a count taken
// beforehand.
const std::vector<std::string> kSecretKeys{"kelpay_key", "secret_master", "mail_password", "mail_smtp", "wx_AppID", "wx_Token",
                                           "wx_AppSecret"};

class SiteSettingsTest : public SharedShopTest {};

TEST_F(SiteSettingsTest, SetGetDelRoundTrip) {
  Json set = admin("/api/info/set", {{"title", "测试小店"}, {"mail_password", "pw-1"}, {"wx_Token", "tk"},
                                     {"extra_key", "甲"}});
  ASSERT_EQ(set["code"], 0) << set.dump();
  EXPECT_EQ(set["message"], "设置成功");
  EXPECT_EQ(set["data"]["title"], "测试小店");
  EXPECT_EQ(set["data"]["extra_key"], "甲");
  // Reads the stored settings document instead of the reply, so a set that only echoed its input
  // would fail here.
  EXPECT_EQ(settings_document(shop(), "WebConf")["title"], "测试小店");

  Json as_admin = admin("/api/info/get");
  EXPECT_EQ(as_admin["message"], "网站配置信息");
  EXPECT_EQ(as_admin["data"]["mail_password"], "pw-1");
  // Only presence is checked, because this test sets just two of these keys; the administrator's
  // reply has to carry the rest as well.
  for (const auto& key : kSecretKeys) EXPECT_TRUE(as_admin["data"].contains(key)) << key;

  const Buyer buyer = make_buyer(shop(), "settings_reader", 0);
  // Runs once with a buyer's login and once with an empty token, so the secrets must be held back
  // from everyone but the administrator, not merely from callers without a login.
  for (const std::string& token : {buyer.token, std::string()}) {
    Json other = shop().api("/api/info/get", Json::object(), token);
    ASSERT_EQ(other["code"], 0) << other.dump();
    EXPECT_EQ(other["data"]["title"], "测试小店");
    for (const auto& key : kSecretKeys) EXPECT_FALSE(other["data"].contains(key)) << key;
  }

  Json info = shop().api("/api/info/info");
  EXPECT_EQ(info["message"], "获取成功");
  EXPECT_EQ(info["data"]["title"], "测试小店");

  Json removed = admin("/api/info/del", {{"keys", "extra_key"}});
  EXPECT_EQ(removed["code"], 0) << removed.dump();
  EXPECT_EQ(removed["message"], "删除成功");
  EXPECT_FALSE(removed["data"].contains("extra_key"));
  // Deleting a key that is no longer there counts as a failure with code 2000, yet the reply still
  // carries the current settings, as the title below shows.
  Json again = admin("/api/info/del", {{"keys", "extra_key"}});
  EXPECT_EQ(again["code"], 2000);
  EXPECT_EQ(again["message"], "文件保存失败，请联系管理员");
  EXPECT_EQ(again["data"]["title"], "测试小店");
}

TEST_F(SiteSettingsTest, OnlyTheAdministratorWrites) {
  const Buyer buyer = make_buyer(shop(), "settings_writer", 0);
  for (const char* path : {"/api/info/set", "/api/info/del", "/api/info/oneset"}) {
    // One form holds the arguments of all three routes: title for set, keys for del, key and data
    // for oneset. A refusal therefore cannot come from a missing argument, only from who is
    // calling.
    Json refused = shop().api(path, {{"title", "改名"}, {"keys", "title"}, {"key", "title"}, {"data", "改名"}},
                              buyer.token);
    EXPECT_EQ(refused["code"], 2001) << path << refused.dump();
  }
  // Confirms that the refused calls wrote nothing. The comparison is "not equal" because the title
  // held at this point depends on which tests ran before.
  EXPECT_NE(admin("/api/info/oneget", {{"key", "title"}})["data"]["data"], "改名");
}

TEST_F(SiteSettingsTest, OneSetAndOneGet) {
  // The value goes in as the number 42 and comes back as the text "42", so oneset turns what it
  // stores into text.
  Json set = admin("/api/info/oneset", {{"key", "notice_text"}, {"data", 42}});
  EXPECT_EQ(set["code"], 0) << set.dump();
  EXPECT_EQ(set["message"], "设置成功");
  // Sent without a token: an ordinary key can be read singly by any visitor, unlike the secret
  // ones further down.
  Json got = shop().api("/api/info/oneget", {{"key", "notice_text"}});
  EXPECT_EQ(got["message"], "获取成功");
  EXPECT_EQ(got["data"], Json({{"key", "notice_text"}, {"data", "42"}}));

  admin("/api/info/oneset", {{"key", "title"}, {"data", "单键店名"}});
  EXPECT_EQ(shop().api("/api/info/oneget", {{"key", "title"}})["data"]["data"], "单键店名");

  // Secrets are refused one by one even to the administrator.
  for (const char* key : {"kelpay_key", "mail_password", "wx_AppID", "wx_Token", "wx_AppSecret"}) {
    Json refused = admin("/api/info/oneget", {{"key", key}});
    EXPECT_EQ(refused["code"], 2002) << key;
    EXPECT_EQ(refused["message"], "未授权") << key;
  }
}

// One table told in full.
class ContentTablesTest : public SharedShopTest {
 protected:
  // The table name is pasted into the SQL as it stands, so pass only fixed names such as those in
  // TableCase.
  static std::int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table); }
};

TEST_F(ContentTablesTest, NewsAddEditReadListDelete) {
  Json added = admin("/api/news/add", {{"title", "开业"}, {"contents", "<p>第一条</p>"}});
  ASSERT_EQ(added["code"], 0) << added.dump();
  EXPECT_EQ(added["message"], "添加成功！");
  const std::int64_t id = added["data"]["id"].get<std::int64_t>();
  // The form sent no time, so a large value here means the server stamped the row itself when it
  // was added.
  EXPECT_GT(scalar("SELECT time FROM news WHERE id=" + std::to_string(id)), 1700000000);

  // The add route edits instead of inserting when the form carries an id; the message changes and
  // the same id comes back. Contents are left out on purpose, to be looked for in the info reply
  // below.
  Json edited = admin("/api/news/add", {{"id", id}, {"title", "开业大吉"}});
  EXPECT_EQ(edited["message"], "编辑成功！");
  EXPECT_EQ(edited["data"]["id"], id);

  Json info = shop().api("/api/news/info", {{"id", id}});
  EXPECT_EQ(info["message"], "查询成功");
  EXPECT_EQ(info["data"]["title"], "开业大吉");
  EXPECT_EQ(info["data"]["contents"], "<p>第一条</p>");  // an edit keeps what it does not name

  Json list = shop().api("/api/news/select");
  EXPECT_EQ(list["message"], "获取成功");
  ASSERT_FALSE(list["data"]["list"].empty());
  // The row added last must come first in the list, whatever news the shop already held. The list
  // also leaves out the contents, which a reader gets from the info route.
  const Json& newest = list["data"]["list"][0];
  EXPECT_EQ(newest["id"], id);
  EXPECT_FALSE(newest.contains("contents"));

  Json removed = admin("/api/news/del", {{"id", id}});
  EXPECT_EQ(removed["message"], "删除成功");
  EXPECT_EQ(removed["data"]["num"], 1);
  // A repeated delete is answered with a count of 0 removed rows, so callers must look at num to
  // learn whether anything was deleted.
  EXPECT_EQ(admin("/api/news/del", {{"id", id}})["data"]["num"], 0);
  Json gone = shop().api("/api/news/info", {{"id", id}});
  EXPECT_EQ(gone["code"], 2000);
  EXPECT_EQ(gone["message"], "查询失败");

  const Buyer buyer = make_buyer(shop(), "news_writer", 0);
  EXPECT_EQ(shop().api("/api/news/add", {{"title", "x"}}, buyer.token)["code"], 2001);
}

// Holds what differs between the three content families, so that one test body can run them all.
// The family is the part of the route and the table is the SQL name; they are kept apart although
// they are equal in each case below.
struct TableCase {
  std::string family;
  std::string table;
  Json valid;             // a form that saves
  bool needs_title;       // without a title: 2002 "公告必须有标题"
  // The reply expected after two rows are removed; the wording and the counting word differ by
  // family.
  std::string removed_two;
};

TEST_F(ContentTablesTest, FamilyDifferences) {
  const std::vector<TableCase> cases{
      {"banner", "banner", {{"title", "图"}, {"image", "/a.png"}, {"b_order", 3}}, false, "成功删除2条幻灯片"},
      {"news", "news", {{"title", "新闻"}, {"contents", "<b>x</b>"}}, true, "成功删除2条新闻公告"},
      {"page", "page", {{"title", "页"}, {"data", "<i>y</i>"}}, true, "成功删除2个页面"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const std::int64_t before = count(c.table);
    // Carries fields of several families but no title. A banner is saved even so, while news and
    // pages must be refused without leaving a row behind.
    Json untitled = admin("/api/" + c.family + "/add", {{"image", "/b.png"}, {"data", "d"}});
    if (c.needs_title) {
      EXPECT_EQ(untitled["code"], 2002);
      EXPECT_EQ(untitled["message"], "公告必须有标题");
      EXPECT_EQ(count(c.table), before);
    } else {
      EXPECT_EQ(untitled["code"], 0);
      EXPECT_EQ(count(c.table), before + 1);
    }

    // Covers an empty list and a missing one. The null value only marks the second case: it
    // becomes a form without the "list" field, and both must be refused in the same way.
    for (const Json& list : {Json::array(), Json()}) {
      Json params = list.is_null() ? Json::object() : Json{{"list", list}};
      Json empty = admin("/api/" + c.family + "/del1", params);
      EXPECT_EQ(empty["code"], 2002);
      EXPECT_EQ(empty["message"], "删除失败，数据库错误请联系管理员");
    }

    const Json first = admin("/api/" + c.family + "/add", c.valid)["data"]["id"];
    const Json second = admin("/api/" + c.family + "/add", c.valid)["data"]["id"];
    // Counted afresh, since the untitled banner and the two valid rows have been added after the
    // first count was taken.
    const std::int64_t stored = count(c.table);
    // Three ids are sent but 999999 is expected to match no row, so the message must speak of 2
    // removed rows. The number reported is that of deleted rows, not of ids received, and an
    // unknown id does not fail the call.
    Json removed = admin("/api/" + c.family + "/del1", {{"list", {first, second, 999999}}});
    EXPECT_EQ(removed["code"], 0) << removed.dump();
    EXPECT_EQ(removed["message"], c.removed_two);
    EXPECT_EQ(count(c.table), stored - 2);
  }
  // Banners list in their order, with every column.
  Json banners = shop().api("/api/banner/select")["data"]["list"];
  // With fewer than two rows the loop below would compare nothing. The valid banners were deleted
  // again above, but the untitled one is still stored.
  ASSERT_GE(banners.size(), 2u);
  // Compares each banner with the one before it, so equal b_order values are allowed.
  for (std::size_t i = 1; i < banners.size(); ++i)
    EXPECT_LE(banners[i - 1]["b_order"].get<std::int64_t>(), banners[i]["b_order"].get<std::int64_t>());
  EXPECT_TRUE(banners[0].contains("image"));
}

class MenuTest : public SharedShopTest {
 protected:
  // Refills the menu before each test with five rows, one per situation: 1 is an ordinary top
  // entry, 2 its child, 3 names a parent 9 that does not exist, 4 is hidden, and 5 is a system
  // entry (type 1). The expected ids and counts in the tests depend on exactly these rows.
  void SetUp() override {
    exec("DELETE FROM menu;"
         "INSERT INTO menu (id,p_id,_order,type,title,data,hide) VALUES"
         " (1,0,1,2,'一','5',0),(2,1,2,3,'二','/b',0),(3,9,3,4,'三','http://x',0),(4,0,4,4,'藏','http://y',1),"
         " (5,0,5,1,'订单查询','112',0);");
  }
  // Collects the ids in list order, so comparing the result checks the sorting as well as the
  // content.
  static std::vector<std::int64_t> ids(const Json& list) {
    std::vector<std::int64_t> out;
    for (const auto& row : list) out.push_back(row["id"].get<std::int64_t>());
    return out;
  }
};

TEST_F(MenuTest, TreeKeepsOrphansAtTheTopAndHidesHiddenRows) {
  Json tree = shop().api("/api/menu/get");
  ASSERT_EQ(tree["code"], 0) << tree.dump();
  const Json& list = tree["data"]["list"];
  // Row 4 is hidden and drops out, and row 2 appears only under its parent. Rows 1 and 5 are true
  // top entries; row 3 is an orphan and follows them, although its _order of 3 is lower than the 5
  // of row 5.
  EXPECT_EQ(ids(list), (std::vector<std::int64_t>{1, 5, 3}));
  EXPECT_EQ(ids(list[0]["children"]), std::vector<std::int64_t>{2});

  exec("DELETE FROM menu;");
  Json none = shop().api("/api/menu/get");
  // An empty menu is reported as a failure, not as an empty list.
  EXPECT_EQ(none["code"], 2000);
  EXPECT_EQ(none["message"], "获取失败");
}

TEST_F(MenuTest, DeletingMovesChildrenUpAndSparesSystemMenus) {
  // Row 1 is itself at the top, so its child 2 must end with p_id 0 rather than point at a deleted
  // parent.
  Json removed = admin("/api/menu/del", {{"id", 1}});
  EXPECT_EQ(removed["message"], "删除成功") << removed.dump();
  EXPECT_EQ(scalar("SELECT p_id FROM menu WHERE id=2"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM menu WHERE id=1"), 0);

  Json system = admin("/api/menu/del", {{"id", 5}});
  EXPECT_EQ(system["code"], 2000);
  EXPECT_EQ(system["message"], "系统菜单禁止删除，删除失败");
  // An id without a row gets the plain failure message, distinct from the refusal for a system
  // entry.
  EXPECT_EQ(admin("/api/menu/del", {{"id", 77}})["message"], "删除失败");
}

TEST_F(MenuTest, SavingChecksAndKeepsSystemPages) {
  // Tries to change everything about a system entry. Title, _order and hide are taken over, but
  // type stays 1 and data stays 112, so the entry keeps leading to its built-in page.
  Json edited = admin("/api/menu/add", {{"id", 5}, {"p_id", 0}, {"_order", 9}, {"type", 4}, {"title", "查订单"},
                                        {"data", "http://elsewhere"}, {"hide", true}});
  EXPECT_EQ(edited["message"], "保存成功") << edited.dump();
  EXPECT_EQ(sql_text(db(), "SELECT type,title,data,hide,_order FROM menu WHERE id=5"), "1|查订单|112|1|9\n");

  struct Case {
    Json form;
    std::string message;
  };
  // The first form has both a title and data, yet it is refused with the message about empty
  // contents: a new entry of type 1 cannot be created through this route. The other two really
  // lack a title or data.
  const std::vector<Case> refused{
      {{{"type", 1}, {"title", "新系统"}, {"data", "7"}}, "菜单内容不能为空"},
      {{{"type", 2}, {"title", ""}, {"data", "7"}}, "标题不能为空"},
      {{{"type", 3}, {"title", "空"}, {"data", ""}}, "菜单内容不能为空"},
  };
  const std::int64_t before = scalar("SELECT COUNT(*) FROM menu");
  for (const auto& c : refused) {
    Json reply = admin("/api/menu/add", c.form);
    EXPECT_EQ(reply["code"], 2000) << c.form.dump();
    EXPECT_EQ(reply["message"], c.message) << c.form.dump();
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM menu"), before);

  Json added = admin("/api/menu/add", {{"p_id", 1}, {"_order", 7}, {"type", 3}, {"title", "新"}, {"data", "/n"}});
  EXPECT_EQ(added["message"], "保存成功");
  // The form left hide out, so the 0 shows that a new entry is visible by default.
  EXPECT_EQ(sql_text(db(), "SELECT p_id,type,data,hide FROM menu WHERE title='新'"), "1|3|/n|0\n");

  Json parents = admin("/api/menu/list/p")["data"]["list"];
  EXPECT_EQ(parents[0], Json({{"id", 0}, {"title", "无"}}));
  // The choice of parents starts with a made-up entry of id 0 for "no parent". Rows 1 and 4
  // follow, so a hidden top entry may still be chosen; rows 2 and 3 have a parent set, and the
  // system row 5 is left out.
  EXPECT_EQ(ids(parents), (std::vector<std::int64_t>{0, 1, 4}));
  Json all = admin("/api/menu/list")["data"]["list"];
  // The administrator's list holds the five prepared rows plus the one just added, hidden and
  // system entries included. Its hide is a JSON boolean, though the column holds 0 or 1.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(before + 1));
  for (const auto& row : all) EXPECT_TRUE(row["hide"].is_boolean());
}

TEST_F(MenuTest, HideTakesTheBooleanForms) {
  struct Case {
    Json value;
    bool hidden;
  };
  // Row 2 starts visible, so the first case must really set the column and the first false one
  // must clear it. The cases in between repeat a state the row already has, which still counts as
  // success.
  const std::vector<Case> cases{{true, true}, {"真", true}, {"true", true}, {"1", true}, {1, true},
                                {false, false}, {"0", false}, {"假", false}, {"", false}};
  for (const auto& c : cases) {
    Json reply = admin("/api/menu/hide", {{"id", 2}, {"hide", c.value}});
    EXPECT_EQ(reply["code"], 0) << c.value.dump();
    // The reply starts with the title of the row, here "二", so the server has to look the entry
    // up.
    EXPECT_EQ(reply["message"], c.hidden ? "二隐藏成功" : "二取消隐藏成功") << c.value.dump();
    EXPECT_EQ(scalar("SELECT hide FROM menu WHERE id=2"), c.hidden ? 1 : 0) << c.value.dump();
  }
  EXPECT_EQ(admin("/api/menu/hide", {{"id", 99}, {"hide", true}})["message"], "未找到菜单，隐藏失败");
  Json info = admin("/api/menu/info", {{"id", 4}});
  EXPECT_EQ(info["message"], "获取成功");
  EXPECT_EQ(info["data"]["hide"], true);
  EXPECT_EQ(admin("/api/menu/info", {{"id", 99}})["code"], 2000);
}

class RobotWordsTest : public SharedShopTest {};

TEST_F(RobotWordsTest, AddEditListReadDelete) {
  // This fixture does not reset the table between tests, so it is emptied here to make the list
  // sizes and the final count exact.
  exec("DELETE FROM robot_word;");
  // The reply items are JSON held as text. They must come back as the same string, not as a parsed
  // array.
  const std::string reply_items = R"([{"type":"1","obj":{"msg":"你好"}}])";
  Json added = admin("/api/robot/word/add", {{"word", "问候"}, {"data", reply_items}, {"fuzzy", "真"}});
  ASSERT_EQ(added["code"], 0) << added.dump();
  EXPECT_EQ(added["message"], "添加成功！");
  const std::int64_t id = added["data"]["id"].get<std::int64_t>();
  // Only the word is sent with the id. The info reply below must still show the old data and fuzzy
  // flag, and the flag, sent as "真", reads back as true.
  EXPECT_EQ(admin("/api/robot/word/add", {{"id", id}, {"word", "问好"}})["message"], "编辑成功！");

  Json info = shop().api("/api/robot/word/info", {{"id", id}});
  EXPECT_EQ(info["message"], "查询成功");
  EXPECT_EQ(info["data"], Json({{"id", id}, {"word", "问好"}, {"data", reply_items}, {"fuzzy", true}}));

  Json short_list = shop().api("/api/robot/word/select")["data"]["list"];
  ASSERT_EQ(short_list.size(), 1u);
  // Comparing whole objects also proves that the short list leaves the reply data out; the "all"
  // route is the one that includes it.
  EXPECT_EQ(short_list[0], Json({{"id", id}, {"word", "问好"}, {"fuzzy", true}}));
  EXPECT_EQ(shop().api("/api/robot/word/all")["data"]["list"][0]["data"], reply_items);

  struct Case {
    Json form;
    int code;
    std::string message;
  };
  // Data must be non-empty text, but it need not hold any item: "" is refused while "[]" is saved.
  // That leaves two rows, the edited keyword and this empty list.
  const std::vector<Case> checks{
      {{{"word", "空回复"}, {"data", ""}}, 2002, "回复不能为空"},
      {{{"word", ""}, {"data", "[]"}}, 2002, "关键词不能为空"},
      {{{"word", "空列表"}, {"data", "[]"}}, 0, "添加成功！"},
  };
  for (const auto& c : checks) {
    Json reply = admin("/api/robot/word/add", c.form);
    EXPECT_EQ(reply["code"], c.code) << c.form.dump();
    EXPECT_EQ(reply["message"], c.message) << c.form.dump();
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM robot_word"), 2);

  Json removed = admin("/api/robot/word/del", {{"id", id}});
  EXPECT_EQ(removed["message"], "删除成功");
  EXPECT_EQ(removed["data"]["num"], 1);
  EXPECT_EQ(shop().api("/api/robot/word/info", {{"id", id}})["message"], "查询失败");
}

TEST_F(RobotWordsTest, ReplyLookupMatchesExactlyOrInsideFuzzyKeywords) {
  // Two keywords are fuzzy and two are exact. The percent sign and the underscore are there
  // because SQL LIKE would treat them as wildcards.
  exec("DELETE FROM robot_word;"
       "INSERT INTO robot_word (word,data,fuzzy) VALUES ('关键词3','A',1),('精确词','B',0),('满100%返','C',1),"
       "('a_b','D',0);");
  struct Case {
    std::string word;
    std::string data;  // "" = no reply
  };
  // A fuzzy keyword answers when it contains the asked word, so "关键" finds "关键词3", while "精确" does
  // not find the exact "精确词". Wildcards must count as plain characters: "%" gets C because only
  // "满100%返" contains it, "%%%" gets nothing, and "axb" does not match "a_b".
  const std::vector<Case> cases{
      {"关键", "A"},     {"关键词3", "A"}, {"词", "A"},        {"精确", ""}, {"精确词", "B"},
      {"0%", "C"},       {"%", "C"},       {"满100%返", "C"},  {"%%%", ""},  {"_", ""},
      {"a_b", "D"},      {"axb", ""},      {"无关", ""},
  };
  for (const auto& c : cases) {
    Json reply = shop().api("/api/robot/ai", {{"word", c.word}});
    if (c.data.empty()) {
      EXPECT_EQ(reply["code"], 2000) << c.word << reply.dump();
      EXPECT_EQ(reply["message"], "回复失败") << c.word;
    } else {
      EXPECT_EQ(reply["code"], 0) << c.word << reply.dump();
      EXPECT_EQ(reply["message"], "回复成功") << c.word;
      EXPECT_EQ(reply["data"]["data"], c.data) << c.word;
    }
  }
}

class TestMailTest : public SharedShopTest {};

TEST_F(TestMailTest, SaysWhatTheMailServerAnswered) {
  FakeSmtp smtp;
  // Points the shop at the fake server on this machine. With mail_secure set to "none" the
  // password may be sent without TLS, which the check of the received password relies on.
  ASSERT_EQ(admin("/api/info/set", {{"mail_smtp", "127.0.0.1"}, {"mail_port", smtp.port()}, {"mail_id", "shop@example.com"},
                                    {"mail_password", "mailpass"}, {"mail_secure", "none"}})["code"],
            0);
  const Json sent = admin("/api/info/mailtest", {{"to", "owner@example.com"}});
  EXPECT_EQ(sent["code"], 0) << sent.dump();
  EXPECT_NE(sent["message"].get<std::string>().find("owner@example.com"), std::string::npos) << sent.dump();
  // Stops the test if no mail arrives, because the next lines read the first message by index.
  ASSERT_TRUE(smtp.wait_for(1));
  EXPECT_EQ(smtp.messages()[0].recipients, std::vector<std::string>{"owner@example.com"});
  EXPECT_EQ(smtp.messages()[0].password, "mailpass");

  smtp.refuse_mail(true);
  const Json refused = admin("/api/info/mailtest", {{"to", "owner@example.com"}});
  EXPECT_EQ(refused["code"], 2000) << refused.dump();
  // Only the start of the message is fixed; what follows it is not compared.
  EXPECT_EQ(refused["message"].get<std::string>().rfind("发送失败：", 0), 0u) << refused.dump();
  // The server accepts mail again, so the next failure can only come from the missing TLS and not
  // from this refusal.
  smtp.refuse_mail(false);

  // STARTTLS chosen: a server that offers no TLS gets no password, not even on this machine.
  ASSERT_EQ(admin("/api/info/set", {{"mail_secure", "starttls"}})["code"], 0);
  const Json no_tls = admin("/api/info/mailtest", {{"to", "owner@example.com"}});
  EXPECT_EQ(no_tls["code"], 2000) << no_tls.dump();
  // Still the one message from the first attempt: neither the refused mail nor the one without TLS
  // was delivered.
  EXPECT_EQ(smtp.messages().size(), 1u);

  // A malformed address is an input error with code 2002, unlike the 2000 of a mail that failed to
  // go out.
  EXPECT_EQ(admin("/api/info/mailtest", {{"to", "not-an-address"}})["code"], 2002);
  const Buyer buyer = make_buyer(shop(), "mailtester1", 0);
  EXPECT_EQ(shop().api("/api/info/mailtest", {{"to", "owner@example.com"}}, buyer.token)["code"], 2001);
}

}  // namespace
}  // namespace orvane::test
