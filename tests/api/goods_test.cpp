// Goods and categories over real HTTP.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "api_test_support.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// One shop for the whole file; every test makes its own rows.
class Goods : public SharedShopTest {
 protected:
  // Adds goods through the API and returns the new id.
  static std::int64_t add_goods(Json fields) {
    // A missing code reads as -1 and so fails the check. The checks here are EXPECT because a
    // fatal gtest assertion cannot be used in a function that returns a value.
    Json reply = admin("/api/goods/add", fields);
    EXPECT_EQ(reply.value("code", -1), 0) << reply.dump();
    return reply["data"].value("id", std::int64_t{0});
  }

  // A registered user of the given grade; returns its token.
  static std::string user_of_grade(const std::string& name, int grade) {
    // The account is registered through the API, its grade is then written with SQL, and the login
    // comes last, so the token belongs to a user who already has the grade. The name goes into the
    // SQL text as it is, so pass one without a single quote.
    Json reg = shop().api("/api/user/register", {{"user", name}, {"password", "secret99"}, {"qq", "10001"}});
    EXPECT_EQ(reg.value("code", -1), 0) << reg.dump();
    exec("UPDATE user SET grade=" + std::to_string(grade) + " WHERE name='" + name + "'");
    return shop().login(name, "secret99");
  }

  static Json find_one(const Json& list, std::int64_t id) {
    // A missing id gives a null Json, so a later check on one of its fields fails as an ordinary
    // mismatch. The rows are read as const, which means each of them must have an "id" field.
    for (const auto& row : list)
      if (row["id"] == id) return row;
    return nullptr;
  }

};

TEST_F(Goods, AddRefusalsUseTheKitResultInOrder) {
  // Stop here without an admin login, since the table below expects the refusals an administrator
  // gets.
  ASSERT_FALSE(admin_token().empty());
  struct Case {
    Json fields;
    int code;
    const char* message;
  };
  // The first two rows each break two rules, and the expected code shows which check runs first:
  // an empty name with price -5 gives 1031, and price -5 with price_agency -1 gives 1033. The last
  // row shows that price 0 is refused even when a free grade is set.
  const Case cases[] = {
      {{{"name", ""}, {"price", -5}}, 1031, "商品名错误"},
      {{{"name", "n"}, {"price", -5}, {"price_agency", -1}}, 1033, "商品价格不能为负数"},
      {{{"name", "n"}, {"price", 100}, {"price_agency", -1}}, 1034, "免费领取等级ID不能为负数"},
      {{{"name", "n"}, {"price", 0}, {"price_agency", 2}}, 1035,
       "商品价格不能为0，如果您希望免费发放请设置免费领取的用户等级"},
  };
  // Other tests add goods to the same shop, so the count is compared with its earlier value and
  // not with a fixed number.
  const auto before = scalar("SELECT COUNT(*) FROM goods");
  for (const auto& c : cases) {
    Json reply = admin("/api/goods/add", c.fields);
    // The default is true, so a reply without "stat" fails too.
    EXPECT_EQ(reply.value("stat", true), false) << reply.dump();
    EXPECT_EQ(reply.value("code", 0), c.code) << reply.dump();
    EXPECT_EQ(reply.value("message", ""), c.message);
    EXPECT_EQ(reply["data"], "");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM goods"), before);
}

TEST_F(Goods, EditWithOnlySomeColumnsKeepsTheRest) {
  // Nearly every field gets a value of its own here, so that a column reset by the later edit
  // would show.
  Json added = admin("/api/goods/add", {{"name", "网盘资料包"}, {"price", 300}, {"type", 2}, {"sort", 2},
                                        {"keys", "链接 abc"}, {"max", 3}, {"stock", 40}});
  ASSERT_EQ(added.value("code", -1), 0);
  EXPECT_EQ(added["message"], "添加成功！");
  const std::int64_t id = added["data"]["id"].get<std::int64_t>();

  // The same route adds and edits: sending an id makes it an edit. The text "真" is taken as true
  // and ends up as 1 in the column.
  Json edited = admin("/api/goods/add", {{"id", id}, {"sold_out", "真"}});
  EXPECT_EQ(edited["message"], "编辑成功！");
  EXPECT_EQ(edited["data"]["id"], id);
  const std::string where = " FROM goods WHERE id=" + std::to_string(id);
  EXPECT_EQ(scalar("SELECT sold_out" + where), 1);
  EXPECT_EQ(scalar("SELECT price" + where), 300);
  EXPECT_EQ(scalar("SELECT max" + where), 3);
  EXPECT_EQ(scalar("SELECT stock" + where), 40);
  // The text columns are compared inside SQLite, which yields 1 only if all three conditions hold,
  // because scalar is used for numbers.
  EXPECT_EQ(scalar("SELECT keys='链接 abc' AND name='网盘资料包' AND sort=2" + where), 1);
}

TEST_F(Goods, PricesFollowTheViewersGrade) {
  // A positive price_agency is the lowest grade that gets the goods free. For the grade 3 viewer
  // below, f2 and f3 are therefore free and f4 is not; the first two goods set no free grade and
  // test only the discount.
  const std::int64_t hundred = add_goods({{"name", "grade-view 100"}, {"price", 100}, {"type", 1}});
  const std::int64_t one = add_goods({{"name", "grade-view 1"}, {"price", 1}, {"type", 1}});
  const std::int64_t free2 = add_goods({{"name", "grade-view f2"}, {"price", 500}, {"price_agency", 2}, {"type", 2}});
  const std::int64_t free3 = add_goods({{"name", "grade-view f3"}, {"price", 500}, {"price_agency", 3}, {"type", 2}});
  const std::int64_t free4 = add_goods({{"name", "grade-view f4"}, {"price", 500}, {"price_agency", 4}, {"type", 2}});
  const std::string grade3 = user_of_grade("gradeview3", 3);
  ASSERT_FALSE(grade3.empty());

  // The search word keeps goods from other tests out of the list, which makes the exact count of
  // five possible.
  Json list = shop().api("/api/goods/find", {{"word", "grade-view"}}, grade3)["data"]["list"];
  ASSERT_EQ(list.size(), 5u) << list.dump();
  struct Expect {
    std::int64_t id;
    std::int64_t price;
    // 0.9f is slightly less than 0.9, so 100 x 0.9f is just under 90 and dropping the fraction
    // leaves 89; 500 gives 449 in the same way. Free goods show price 0, but their price_discount
    // still comes from the list price.
    std::int64_t price_discount;
  };
  // Grade 3 has discount 90: 100 x 0.9f shows 89 (500 shows 449); 1 cent stays 1.
  for (const Expect& e : {Expect{hundred, 100, 89}, Expect{one, 1, 1}, Expect{free2, 0, 449},
                          Expect{free3, 0, 449}, Expect{free4, 500, 449}}) {
    Json row = find_one(list, e.id);
    EXPECT_EQ(row["price"], e.price) << row.dump();
    EXPECT_EQ(row["price_discount"], e.price_discount) << row.dump();
  }

  // The detail page applies the same rules and names the free grade.
  Json info = shop().api("/api/goods/info1", {{"id", free3}}, grade3);
  EXPECT_EQ(info["message"], "查询成功");
  EXPECT_EQ(info["data"]["price"], 0);
  EXPECT_EQ(info["data"]["free_grade"], "铂金用户");
  // These goods were added without a stock value. 999 is what goods of a type that does not count
  // stock show.
  EXPECT_EQ(info["data"]["stock"], 999);
  // The private fields must be absent from the reply altogether; an empty value would fail here.
  EXPECT_FALSE(info["data"].contains("api_url"));
  EXPECT_FALSE(info["data"].contains("hide"));
  Json info4 = shop().api("/api/goods/info1", {{"id", free4}}, grade3)["data"];
  EXPECT_EQ(info4["price"], 500);
  EXPECT_EQ(info4["free_grade"], "钻石用户");
  EXPECT_EQ(shop().api("/api/goods/info1", {{"id", hundred}}, grade3)["data"]["price_discount"], 89);
  // Goods without a free grade give an empty string here, while the admin list in the select test
  // shows "无" for the same state.
  EXPECT_EQ(shop().api("/api/goods/info1", {{"id", hundred}})["data"]["free_grade"], "");

  // Visitors pay list price and get nothing free.
  Json visitor = shop().api("/api/goods/find", {{"word", "grade-view"}})["data"]["list"];
  // Without a token the discounted price equals the list price, 100 and not 89.
  EXPECT_EQ(find_one(visitor, hundred)["price_discount"], 100);
  EXPECT_EQ(find_one(visitor, free2)["price"], 500);
}

TEST_F(Goods, FindCapsThePageAndHidesGoodsOffSale) {
  // One transaction around all the inserts spares SQLite a separate commit for each row.
  std::string sql = "BEGIN;";
  // Even rows get type 5 and odd rows type 1. g_order runs backwards, from 120 for row 0 to 1 for
  // row 119, so the listing order is the reverse of the insertion order.
  for (int i = 0; i < 120; ++i)
    sql += "INSERT INTO goods (sort, name, price, type, stock, sold_out, g_order) VALUES (3, 'bulk-find " +
           std::to_string(i) + "', 100, " + (i % 2 ? "1" : "5") + ", 4, 0, " + std::to_string(120 - i) + ");";
  // This row matches the search word but is off sale, so a total of 121 would mean that it was
  // counted.
  sql += "INSERT INTO goods (sort, name, price, type, sold_out) VALUES (3, 'bulk-find off', 100, 1, 1);COMMIT;";
  exec(sql);

  struct Case {
    int limit;
    std::int64_t used;
  };
  // A limit above 100 is cut to 100, zero or a negative one becomes 20, and one in range is kept.
  for (const Case& c : {Case{500, 100}, Case{0, 20}, Case{-3, 20}, Case{7, 7}}) {
    Json data = shop().api("/api/goods/find", {{"word", "bulk-find"}, {"limit", c.limit}})["data"];
    // The reply names the limit that was applied, not the one that was sent.
    EXPECT_EQ(data["limit"], c.used) << c.limit;
    EXPECT_EQ(data["list"].size(), static_cast<size_t>(c.used)) << c.limit;
    // "nub" counts all matches, whatever the page size.
    EXPECT_EQ(data["nub"], 120) << "the goods off sale is not listed";
  }
  // The last, partial page and a page past the end report the same totals.
  for (int page : {18, 19}) {
    // With 7 to a page, 17 full pages hold 119 of the 120 goods. Page 18 has the one left over,
    // page 19 is empty, and "max" stays at 18 pages.
    Json data = shop().api("/api/goods/find", {{"word", "bulk-find"}, {"limit", 7}, {"page", page}})["data"];
    EXPECT_EQ(data["list"].size(), page == 18 ? 1u : 0u) << page;
    EXPECT_EQ(data["nub"], 120) << page;
    EXPECT_EQ(data["max"], 18) << page;
  }
  Json list = shop().api("/api/goods/find", {{"word", "bulk-find"}, {"limit", 3}})["data"]["list"];
  ASSERT_EQ(list.size(), 3u);
  // Row 119 has g_order 120 - 119 = 1 and comes first. Row 118 follows with 2; it is even, so it
  // has type 5 and shows 999 although its stock column holds 4.
  EXPECT_EQ(list[0]["name"], "bulk-find 119") << "ordered by g_order";
  EXPECT_EQ(list[0]["stock"], 4);    // type 1 counts stock
  EXPECT_EQ(list[1]["stock"], 999);  // type 5 does not
}

// Repeated lists are served from finished replies; every change, through the
// shop or straight into the database file, shows in the next one.
TEST_F(Goods, FindShowsEveryChangeAtOnce) {
  const std::int64_t id = add_goods({{"name", "fresh-find"}, {"price", 300}, {"type", 1}});
  // Gives the row only if exactly one matches. No match and several matches both give a null Json,
  // which fails the price checks and is what the last check waits for.
  auto listed = [&] {
    Json list = shop().api("/api/goods/find", {{"word", "fresh-find"}})["data"]["list"];
    return list.size() == 1 ? list[0] : Json();
  };
  // The list is asked for twice on purpose: the repeat can be answered from a finished reply, so
  // the changes below meet a reply that is already stored.
  ASSERT_EQ(listed()["price"], 300);
  ASSERT_EQ(listed()["price"], 300);

  EXPECT_EQ(admin("/api/goods/add", {{"id", id}, {"price", 450}})["code"], 0);
  EXPECT_EQ(listed()["price"], 450) << "an edit through the shop";

  // This update does not go through the API, so no route handler gets a chance to drop the stored
  // reply.
  exec("UPDATE goods SET price=520 WHERE id=" + std::to_string(id));
  EXPECT_EQ(listed()["price"], 520) << "a change made by another program";

  // Two keys for goods of type 1 must show as stock 2 in the next list.
  Json added = admin("/api/keys/add", {{"goods_id", id}, {"list", Json::array({"FRESH-1", "FRESH-2"})}});
  ASSERT_EQ(added["code"], 0) << added;
  EXPECT_EQ(listed()["stock"], 2) << "new keys";

  exec("UPDATE goods SET sold_out=1 WHERE id=" + std::to_string(id));
  EXPECT_TRUE(listed().is_null()) << "taken off sale";
}

TEST_F(Goods, SelectFiltersAndGuardsTheSortColumn) {
  const std::int64_t cheap = add_goods({{"name", "sel_x 10%"}, {"price", 50}, {"type", 3}, {"price_agency", 2}});
  const std::int64_t dear = add_goods({{"name", "sel_xy"}, {"price", 900}, {"type", 1}});
  add_goods({{"name", "sel-other"}, {"price", 900}, {"type", 1}});

  // The word matches two of the three names. Descending price puts the goods at 900 first and
  // those at 50 second, and the index checks below rely on that.
  Json both = admin("/api/goods/select", {{"word", "sel_x"}, {"order", "price"}, {"desc", 1}})["data"];
  ASSERT_EQ(both["list"].size(), 2u) << both.dump();
  EXPECT_EQ(both["list"][0]["id"], dear);
  // The second row has type 3, which does not count stock either.
  EXPECT_EQ(both["list"][1]["stock"], 999);
  EXPECT_EQ(both["list"][1]["free_grade"], "黄金用户");
  EXPECT_EQ(both["list"][0]["free_grade"], "无");

  // "%" in the word is a literal character, not a wildcard.
  Json percent = admin("/api/goods/select", {{"word", "10%"}})["data"]["list"];
  ASSERT_EQ(percent.size(), 1u);
  EXPECT_EQ(percent[0]["id"], cheap);

  // The type is sent as the text "3" and still selects goods by their numeric type.
  Json bounded = admin("/api/goods/select", {{"word", "sel"}, {"max", 100}, {"type", "3"}})["data"]["list"];
  ASSERT_EQ(bounded.size(), 1u);
  EXPECT_EQ(bounded[0]["id"], cheap);

  // The text is no column name, so the whole request fails with 2000; it does not fall back to a
  // default order. The count below shows that the table and its rows are still there.
  Json bad = admin("/api/goods/select", {{"order", "price; DROP TABLE goods"}});
  EXPECT_EQ(bad["code"], 2000);
  EXPECT_EQ(bad["message"], "获取失败，数据库错误请联系管理员");
  EXPECT_GT(scalar("SELECT COUNT(*) FROM goods"), 0);

  // The same route without a token is refused with 2001.
  Json as_visitor = shop().api("/api/goods/select", Json::object());
  EXPECT_EQ(as_visitor["code"], 2001);
}

TEST_F(Goods, InfoShowsAllColumnsOnlyToTheAdministrator) {
  const std::int64_t id =
      add_goods({{"name", "info-api"}, {"price", 10}, {"type", 3}, {"hide", "secret after-sale"}, {"stock", 5}});
  Json full = admin("/api/goods/info", {{"id", id}});
  EXPECT_EQ(full["message"], "查询成功");
  EXPECT_EQ(full["data"]["hide"], "secret after-sale");
  // Stock 5 was sent, but type 3 shows 999 even to the administrator.
  EXPECT_EQ(full["data"]["stock"], 999);
  // The route also answers visitors. It leaves "hide" out for them and does not refuse the
  // request.
  Json visitor = shop().api("/api/goods/info", {{"id", id}});
  EXPECT_FALSE(visitor["data"].contains("hide"));
  EXPECT_EQ(visitor["data"]["name"], "info-api");
  Json missing = shop().api("/api/goods/info", {{"id", 987654}});
  EXPECT_EQ(missing["code"], 2000);
  EXPECT_EQ(missing["message"], "查询失败");
}

TEST_F(Goods, SupplierAddressAndCredentialsOnlyForTheAdministrator) {
  const std::int64_t id = add_goods({{"name", "supplier-api"},
                                     {"price", 10},
                                     {"type", 3},
                                     {"api_url", "https://supplier.example/api"},
                                     {"api_data", "appid=7&secret=s3cr3t"}});
  const std::string buyer = user_of_grade("supplier-viewer", 1);
  // The address and the credentials have separate flags because one route shows the administrator
  // only one of the two.
  struct Case {
    const char* route;
    const char* caller;
    std::string token;
    bool sees_url;
    bool sees_data;
  };
  // For the administrator, info returns both fields, while info1 leaves out api_url and keeps
  // api_data. Visitors and buyers get neither from either route.
  const Case cases[] = {
      {"/api/goods/info", "visitor", "", false, false},
      {"/api/goods/info", "buyer", buyer, false, false},
      {"/api/goods/info", "admin", admin_token(), true, true},
      {"/api/goods/info1", "visitor", "", false, false},
      {"/api/goods/info1", "buyer", buyer, false, false},
      {"/api/goods/info1", "admin", admin_token(), false, true},
  };
  for (const Case& c : cases) {
    Json data = shop().api(c.route, {{"id", id}}, c.token)["data"];
    const std::string who = std::string(c.route) + " " + c.caller;
    // The name check proves that the goods were found. Without it an error reply, which has
    // neither field, would pass the rows that expect nothing.
    EXPECT_EQ(data["name"], "supplier-api") << who;
    EXPECT_EQ(data.contains("api_url"), c.sees_url) << who;
    EXPECT_EQ(data.contains("api_data"), c.sees_data) << who;
    if (c.sees_data) EXPECT_EQ(data["api_data"], "appid=7&secret=s3cr3t") << who;
  }
}

TEST_F(Goods, DeleteOneOrManyAndTheirKeys) {
  const std::int64_t keyed = add_goods({{"name", "del-keys"}, {"price", 10}, {"type", 1}});
  // Keys are inserted directly, so the test depends only on what the delete route does with them.
  exec("INSERT INTO keys (goods_id, keys, time) VALUES (" + std::to_string(keyed) + ", 'k1', 1), (" +
       std::to_string(keyed) + ", 'k2', 1);");
  Json one = admin("/api/goods/del", {{"id", keyed}});
  EXPECT_EQ(one["message"], "删除成功");
  // The number counts goods and not keys: two keys go with these goods, but it is 1.
  EXPECT_EQ(one["data"]["nub"], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=" + std::to_string(keyed)), 0);

  Json missing = admin("/api/goods/del", {{"id", keyed}});
  // Deleting goods that are already gone is not an error by its code; only the message tells the
  // difference.
  EXPECT_EQ(missing["code"], 0);
  EXPECT_EQ(missing["message"], "删除失败，未找到您要删除的商品。");

  const std::int64_t a = add_goods({{"name", "del-many a"}, {"price", 10}, {"type", 1}});
  const std::int64_t b = add_goods({{"name", "del-many b"}, {"price", 10}, {"type", 2}});
  exec("INSERT INTO keys (goods_id, keys, time) VALUES (" + std::to_string(a) + ", 'k', 1);");
  // Two of the four ids exist, yet the message says 4 because it counts the ids sent. The real
  // effect is checked in the tables below.
  Json many = admin("/api/goods/del1", {{"list", Json::array({a, b, 999991, 999992})}});
  EXPECT_EQ(many["code"], 0);
  EXPECT_EQ(many["message"], "成功删除4条数据") << "ids without a row still count";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM goods WHERE id IN (" + std::to_string(a) + "," + std::to_string(b) + ")"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=" + std::to_string(a)), 0);

  // An empty list and a missing one get the same refusal.
  for (const Json& params : {Json{{"list", Json::array()}}, Json::object()}) {
    Json empty = admin("/api/goods/del1", params);
    EXPECT_EQ(empty["code"], 2002);
    EXPECT_EQ(empty["message"], "删除失败，数据库错误请联系管理员");
  }
}

TEST_F(Goods, SoldOutAndNewsChangeOneColumn) {
  const std::int64_t id = add_goods({{"name", "switches"}, {"price", 10}, {"type", 1}});
  struct Case {
    Json value;
    bool sold_out;
    const char* msg;
  };
  // The field accepts both the Chinese words and JSON booleans. The values alternate, so from the
  // second request on each one has to change what the one before it stored.
  for (const Case& c : {Case{"真", true, "下架"}, Case{false, false, "正常销售"}, Case{true, true, "下架"},
                        Case{"假", false, "正常销售"}}) {
    Json reply = admin("/api/goods/sold-out", {{"id", id}, {"sold_out", c.value}});
    EXPECT_EQ(reply["message"], "修改成功");
    // The reply carries a JSON boolean, while the column holds 1 or 0.
    EXPECT_EQ(reply["data"]["sold_out"], c.sold_out) << c.value.dump();
    EXPECT_EQ(reply["data"]["msg"], c.msg);
    EXPECT_EQ(scalar("SELECT sold_out FROM goods WHERE id=" + std::to_string(id)), c.sold_out ? 1 : 0);
  }

  Json news = admin("/api/goods/news", {{"id", id}, {"news", "<b>it's new</b>"}});
  EXPECT_EQ(news["message"], "修改成功");
  // The reply and the column are expected to differ: the reply shows the apostrophe doubled, and
  // the column holds two spaces in its place.
  EXPECT_EQ(news["data"]["news"], "<b>it''s new</b>");
  EXPECT_EQ(scalar("SELECT news='<b>it  s new</b>' FROM goods WHERE id=" + std::to_string(id)), 1);
}

TEST_F(Goods, CategoriesCheckTheirFieldsAndProtectTheDefault) {
  struct Case {
    Json fields;
    int code;
    const char* message;
  };
  const Case refusals[] = {
      {{{"name", ""}, {"icon", "fa"}, {"color", "#fff"}}, 1061, "分类名错误"},
      {{{"name", "n"}, {"icon", ""}, {"color", "#fff"}}, 1062, "分类图标不能为空"},
      {{{"name", "n"}, {"icon", "fa"}, {"color", ""}}, 1063, "分类颜色不能为空"},
      {{{"name", "n"}, {"icon", "fa"}, {"color", "#fff"}, {"s_order", -1}}, 1064, "排序错误，必须大于或等于0"},
  };
  for (const auto& c : refusals) {
    Json reply = admin("/api/sort/add", c.fields);
    EXPECT_EQ(reply["code"], c.code);
    EXPECT_EQ(reply["message"], c.message);
    // Unlike the goods refusals, these replies have no "stat" field at all.
    EXPECT_FALSE(reply.contains("stat"));
  }

  // Zero, negative ids and the text "1" are refused just like the number 1.
  for (const Json& id : {Json(1), Json(0), Json(-4), Json("1")}) {
    Json reply = admin("/api/sort/del", {{"id", id}});
    EXPECT_EQ(reply.value("stat", true), false) << id.dump();
    EXPECT_EQ(reply["code"], 1032);
    EXPECT_EQ(reply["message"], "默认分类禁止删除");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sort WHERE id=1"), 1);

  Json added = admin("/api/sort/add", {{"name", "临时分类"}, {"icon", "fa-x"}, {"color", "#123"}, {"s_order", 9}});
  ASSERT_EQ(added["message"], "添加成功！");
  const std::int64_t sort = added["data"]["id"].get<std::int64_t>();
  const std::int64_t moved = add_goods({{"name", "in temp sort"}, {"price", 10}, {"type", 1}, {"sort", sort}});
  // As with goods, sending an id turns the add route into an edit.
  EXPECT_EQ(admin("/api/sort/add", {{"id", sort}, {"s_order", 4}})["message"], "编辑成功！");
  EXPECT_EQ(scalar("SELECT s_order FROM sort WHERE id=" + std::to_string(sort)), 4);

  Json listed = shop().api("/api/sort/select")["data"]["list"];
  // A lower bound is enough, since the shop is shared. It also makes sure that the order check
  // below has pairs to compare.
  ASSERT_GE(listed.size(), 4u);
  // Neighbours may have an equal s_order; only a falling one fails.
  for (size_t i = 1; i < listed.size(); ++i) EXPECT_LE(listed[i - 1]["s_order"], listed[i]["s_order"]);

  Json deleted = admin("/api/sort/del", {{"id", sort}});
  EXPECT_EQ(deleted["message"], "删除成功");
  EXPECT_EQ(deleted["data"]["num"], 1);
  // Goods of a deleted category move to category 1, which is why that one must always exist and
  // cannot be deleted.
  EXPECT_EQ(scalar("SELECT sort FROM goods WHERE id=" + std::to_string(moved)), 1);
}

TEST_F(Goods, ListByTypeGroupsGoodsUnderTheirCategories) {
  Json refused = shop().api("/api/list/goods", {{"type", 0}});
  EXPECT_EQ(refused["code"], 2000);
  EXPECT_EQ(refused["message"], "获取失败");

  // The seed has manual-delivery goods only in category 3.
  exec("DELETE FROM goods WHERE type=4;");
  // With the other goods of type 4 gone, this row is the only one that can appear, and it sits in
  // a category different from the seed's.
  const std::int64_t cross = add_goods({{"name", "cross one"}, {"price", 10}, {"type", 4}, {"sort", 2}});
  Json data = shop().api("/api/list/goods", {{"type", 4}})["data"]["list"];
  // Only categories that hold goods of the requested type are listed, so there is one entry and no
  // empty ones.
  ASSERT_EQ(data.size(), 1u) << data.dump();
  EXPECT_EQ(data[0]["id"], 2);
  EXPECT_EQ(data[0]["name"], "会员激活码");
  // The whole array is compared, so an additional field in a goods entry would fail as well.
  EXPECT_EQ(data[0]["list"], Json::array({{{"id", cross}, {"name", "cross one"}}}));
}

}  // namespace
}  // namespace orvane::test
