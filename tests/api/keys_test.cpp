// Key stock and delivery records over real HTTP.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <regex>

#include "api_test_support.h"
#include "util/encoding.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// Goods and keys are created through the admin API, while the results are read from the database.
// The tests share one shop, so each works on goods of its own, and key texts that are looked up
// without a goods id must not be used by another test.
class Keys : public SharedShopTest {
 protected:
  static std::int64_t add_goods(const std::string& name, int type) {
    Json reply = admin("/api/goods/add", {{"name", name}, {"price", 100}, {"type", type}});
    EXPECT_EQ(reply.value("code", -1), 0) << reply.dump();
    // Gives 0 when the reply carries no id. The check above is an EXPECT because gtest's fatal
    // assertions can't be used in a function that returns a value.
    return reply["data"].value("id", std::int64_t{0});
  }

  // The list is sent exactly as given, so a test can also pass JSON text or a value of the wrong
  // type.
  static Json import(std::int64_t goods_id, const Json& list) {
    return admin("/api/keys/add", {{"goods_id", goods_id}, {"list", list}});
  }

  // The stock figure stored with the goods. It can differ from keys_of(), which counts the key
  // rows, because paying orders hold some of them back.
  static std::int64_t stock_of(std::int64_t goods_id) {
    return scalar("SELECT stock FROM goods WHERE id=" + std::to_string(goods_id));
  }
  static std::int64_t keys_of(std::int64_t goods_id) {
    return scalar("SELECT COUNT(*) FROM keys WHERE goods_id=" + std::to_string(goods_id));
  }

};

TEST_F(Keys, ImportCountsEveryElementAndStoresTheNonEmptyOnes) {
  ASSERT_FALSE(admin_token().empty());
  const std::int64_t goods = add_goods("import counts", 1);
  Json reply = import(goods, Json::array({"AAA-1", "", "BBB-2"}));
  EXPECT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["message"], "本次加入3张卡密,成功：2张");
  // The empty element counts as added but neither as a success nor as a repeat: 3 sent, 2 stored,
  // 0 skipped.
  EXPECT_EQ(reply["data"], Json({{"add", 3}, {"succeed", 2}, {"skipped", 0}}));
  EXPECT_EQ(keys_of(goods), 2);
  EXPECT_EQ(stock_of(goods), 2);

  // The list may also arrive as JSON text.
  EXPECT_EQ(import(goods, "[\"CCC-3\"]")["data"]["succeed"], 1);
  EXPECT_EQ(stock_of(goods), 3);
}

TEST_F(Keys, ImportSkipsRepeatedKeysUnlessTurnedOff) {
  const std::int64_t goods = add_goods("import repeats", 1);
  const std::int64_t other = add_goods("import repeats elsewhere", 1);
  ASSERT_EQ(import(goods, Json::array({"K-1", "K-2"}))["data"]["succeed"], 2);
  ASSERT_EQ(import(other, Json::array({"K-3"}))["data"]["succeed"], 1);
  // Repeats are judged within one goods and within the list itself. In the first case K-1 is
  // already stored and the second K-4 repeats the first, so 2 are skipped; K-4 and K-3 go in, as
  // K-3 exists only under the other goods. The empty element counts only towards the 5.
  struct Case {
    Json skip;  // null: not sent
    Json list;
    std::int64_t succeed;
    std::int64_t skipped;
    const char* message;
  };
  // Stock grows case by case: K-4 lands in the first case and is a repeat later.
  const Case cases[] = {
      {nullptr, Json::array({"K-1", "K-4", "K-4", "K-3", ""}), 2, 2, "本次加入5张卡密,成功：2张,跳过重复：2张"},
      {true, Json::array({"K-2", "K-4"}), 0, 2, "本次加入2张卡密,成功：0张,跳过重复：2张"},
      {false, Json::array({"K-1", "K-5", "K-5"}), 3, 0, "本次加入3张卡密,成功：3张"},
  };
  // K-1 and K-2 are in stock already; the cases then take the figure to 4, 4 and 7.
  std::int64_t expected_stock = 2;
  for (const auto& c : cases) {
    Json params = {{"goods_id", goods}, {"list", c.list}};
    // The first case leaves the parameter out and so shows that repeats are skipped by default.
    if (!c.skip.is_null()) params["skip_repeated"] = c.skip;
    Json reply = admin("/api/keys/add", params);
    EXPECT_EQ(reply["code"], 0) << reply.dump();
    EXPECT_EQ(reply["message"], c.message) << c.list.dump();
    EXPECT_EQ(reply["data"]["succeed"], c.succeed);
    EXPECT_EQ(reply["data"]["skipped"], c.skipped);
    expected_stock += c.succeed;
    EXPECT_EQ(stock_of(goods), expected_stock);
  }
  // Once from the first import and once from the case with skipping turned off; the first case
  // must not have added another.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE keys='K-1'"), 2);
  EXPECT_EQ(keys_of(other), 1);
}

TEST_F(Keys, ImportRefusals) {
  const std::int64_t fixed = add_goods("import fixed", 2);
  const std::int64_t keyed = add_goods("import keyed", 1);
  struct Case {
    std::int64_t goods_id;
    Json list;
    int code;
    const char* message;
  };
  // The cases are a goods id of 0, an id that doesn't exist, goods of type 2, and two lists that
  // aren't arrays: a string that isn't JSON and a JSON object.
  const Case cases[] = {
      {0, Json::array({"x"}), 1041, "商品id传入为空"},
      {987654, Json::array({"x"}), 2000, "未找到要导入卡密的商品"},
      {fixed, Json::array({"x"}), 2000, "当前商品非卡密类型，无法导入卡密"},
      {keyed, "not a list", 1042, "传入卡密列表存在错误"},
      {keyed, Json::object(), 1042, "传入卡密列表存在错误"},
  };
  for (const auto& c : cases) {
    Json reply = import(c.goods_id, c.list);
    EXPECT_EQ(reply["code"], c.code) << reply.dump();
    EXPECT_EQ(reply["message"], c.message);
  }
  // A refused import must leave no rows behind.
  EXPECT_EQ(keys_of(fixed), 0);
  EXPECT_EQ(keys_of(keyed), 0);
}

TEST_F(Keys, StockLeavesOutPayingOrdersUntilTheyClose) {
  const std::int64_t goods = add_goods("stock reserve", 1);
  // The order is in place before the keys arrive, because the import works out the stock: 10 keys
  // less the 3 of this paying order give 7.
  exec("INSERT INTO orders (order_id, status, goods_id, nub, type, time_out) VALUES ('reserve-1', 2, " +
       std::to_string(goods) + ", 3, 1, strftime('%s','now') + 3600);");
  Json ten = Json::array();
  for (int i = 0; i < 10; ++i) ten.push_back("R-" + std::to_string(i));
  ASSERT_EQ(import(goods, ten)["data"]["succeed"], 10);
  EXPECT_EQ(stock_of(goods), 7);

  // Expired, it still waits for the gateway's last answer.
  exec("UPDATE orders SET time_out = strftime('%s','now') - 60 WHERE order_id='reserve-1';");
  import(goods, Json::array());  // an empty import still recounts
  EXPECT_EQ(stock_of(goods), 7);

  // The status is changed behind the program's back, so the stock figure moves only with the
  // recount of the next import. A closed order holds nothing back, and all 10 keys count again.
  exec("UPDATE orders SET status = 9 WHERE order_id='reserve-1';");
  import(goods, Json::array());
  EXPECT_EQ(stock_of(goods), 10);
}

TEST_F(Keys, DeleteRecountsEveryGoodsTouched) {
  const std::int64_t a = add_goods("delete a", 1);
  const std::int64_t b = add_goods("delete b", 1);
  import(a, Json::array({"a1", "a2", "a3"}));
  import(b, Json::array({"b1", "b2"}));
  const std::int64_t a1 = scalar("SELECT id FROM keys WHERE keys='a1'");
  const std::int64_t a2 = scalar("SELECT id FROM keys WHERE keys='a2'");
  const std::int64_t b1 = scalar("SELECT id FROM keys WHERE keys='b1'");

  // The ids belong to two goods, and 999999 matches no key; the call still succeeds. One key is
  // left of the 3 in a and one of the 2 in b.
  Json reply = admin("/api/keys/del1", {{"list", Json::array({a1, a2, b1, 999999})}});
  EXPECT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["message"], "删除完成");
  EXPECT_EQ(keys_of(a), 1);
  EXPECT_EQ(stock_of(a), 1);
  EXPECT_EQ(stock_of(b), 1);

  // A list that isn't an array is refused with the same code as in an import.
  EXPECT_EQ(admin("/api/keys/del", {{"list", "oops"}})["code"], 1042);
  EXPECT_EQ(admin("/api/keys/del", {{"list", Json::array({scalar("SELECT id FROM keys WHERE keys='b2'")})}})["code"],
            0);
  EXPECT_EQ(stock_of(b), 0);
}

TEST_F(Keys, SelectNamesTheGoodsAndCapsThePage) {
  const std::int64_t live = add_goods("select live", 1);
  const std::int64_t gone = add_goods("select gone", 1);
  Json many = Json::array();
  for (int i = 0; i < 230; ++i) many.push_back("SEL_" + std::to_string(i));
  import(live, many);
  import(gone, Json::array({"SEL%gone"}));
  // Once the goods is no longer of type 1, its keys are still listed, but under a placeholder
  // instead of its name.
  exec("UPDATE goods SET type=2 WHERE id=" + std::to_string(gone) + ";");

  Json page = admin("/api/keys/select", {{"word", "SEL"}, {"limit", 500}})["data"];
  // The limit of 500 is cut to 200, while nub counts all matches: 230 keys of one goods and 1 of
  // the other.
  EXPECT_EQ(page["limit"], 200);
  EXPECT_EQ(page["list"].size(), 200u);
  EXPECT_EQ(page["nub"], 231);

  // As an SQL wildcard, the % would match all 231 keys; taken as a plain character, it is found in
  // one.
  Json literal = admin("/api/keys/select", {{"word", "SEL%"}})["data"]["list"];
  ASSERT_EQ(literal.size(), 1u) << "the % is taken literally";
  EXPECT_EQ(literal[0]["goods_name"], "已失效");
  Json named = admin("/api/keys/select", {{"goods_id", live}, {"order", "id"}, {"desc", 1}, {"limit", 2}})["data"];
  EXPECT_EQ(named["list"][0]["goods_name"], "select live");
  // Sorted by id downwards, the last of the 230 imported keys comes first.
  EXPECT_EQ(named["list"][0]["keys"], "SEL_229");

  // order takes a column name; an expression is refused as a whole and not run in part.
  Json bad = admin("/api/keys/select", {{"order", "id desc, (SELECT 1)"}});
  EXPECT_EQ(bad["code"], 1036);
  EXPECT_EQ(bad["message"], "获取失败");
}

TEST_F(Keys, ExportWritesGbkFilesNamedAfterTheGoods) {
  const std::int64_t goods = add_goods("导出测试", 1);
  import(goods, Json::array({"甲-001", "B,\"2\""}));

  // Called through http() and not admin(), because the reply is a file and both its raw bytes and
  // its headers are checked.
  HttpCall call;
  call.method = "POST";
  call.body = Json({{"id", goods}, {"type", "txt"}}).dump();
  call.headers = {"Content-Type: application/json", "token: " + admin_token()};
  HttpReply txt = http(shop().url("/api/keys/derive"), call);
  const std::string text = gbk_to_utf8(txt.body);
  // rfind with position 0 can match only at the start, so this tests how the text begins.
  EXPECT_EQ(text.rfind("导出卡密：2条\r\n导出时间：", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n\r\n甲-001\r\nB,\"2\"\r\n"), std::string::npos) << text;
  EXPECT_EQ(txt.body.find("导出"), std::string::npos) << "body is GBK, not UTF-8";
  EXPECT_TRUE(std::regex_match(txt.header("content-disposition"),
                               std::regex("attachment;fileName=导出测试-\\d{8}-\\d{6}\\.txt")))
      << txt.header("content-disposition");

  // The same keys as CSV: a value is put in quotes and its inner quotes are doubled, so B,"2"
  // becomes "B,""2""". The text file above leaves it as it is.
  call.body = Json({{"id", goods}, {"type", "csv"}}).dump();
  HttpReply csv = http(shop().url("/api/keys/derive"), call);
  const std::string csv_text = gbk_to_utf8(csv.body);
  EXPECT_EQ(csv_text.rfind("id,goods_id,keys,time\r\n", 0), 0u) << csv_text;
  EXPECT_NE(csv_text.find(",\"B,\"\"2\"\"\","), std::string::npos) << csv_text;
  EXPECT_NE(csv.header("content-disposition").find(".csv"), std::string::npos);

  // With no keys to export, the reply is a plain GBK message and not a file with zero entries.
  const std::int64_t empty = add_goods("export empty", 1);
  call.body = Json({{"id", empty}, {"type", "txt"}}).dump();
  EXPECT_EQ(http(shop().url("/api/keys/derive"), call).body, utf8_to_gbk("查询失败"));

  // Without the token the route answers in JSON with code 2001.
  call.headers = {"Content-Type: application/json"};
  EXPECT_EQ(http(shop().url("/api/keys/derive"), call).json()["code"], 2001);
}

TEST_F(Keys, DeliveryRecordsAreFoundByTheirFields) {
  exec(
      "INSERT INTO keys_order (keys, user_id, user_name, user_info, goods_id, goods_name, order_id, time) VALUES "
      "('[{\"keys\":\"DR-1\"}]', 7, 'buyer_a', 'qq', 31, '月卡', '20250101120000001', 1),"
      "('[{\"keys\":\"DR-2\"}]', 0, '游客', '', 32, '季卡', '20250101120000002', 2),"
      "('[{\"keys\":\"DR-3\"}]', 7, 'buyer_a', '', 32, '季卡', '20250101120000003', 3);");
  struct Case {
    Json params;
    std::vector<std::string> orders;
  };
  // Records are expected newest first, so user 7 gets the third before the first. Names match on a
  // part, and several fields must all fit: the 季 records are two, but only one has a buyer name.
  // keys is looked for inside the stored JSON text.
  const Case cases[] = {
      {{{"order_id", "20250101120000002"}}, {"20250101120000002"}},
      {{{"user_id", 7}}, {"20250101120000003", "20250101120000001"}},
      {{{"goods_name", "季"}, {"user_name", "buyer"}}, {"20250101120000003"}},
      {{{"goods_id", 32}, {"keys", "DR-2"}}, {"20250101120000002"}},
  };
  for (const auto& c : cases) {
    Json reply = admin("/api/keys-order/select", c.params);
    EXPECT_EQ(reply["message"], "获取成功");
    std::vector<std::string> orders;
    for (const auto& row : reply["data"]["list"]) orders.push_back(row["order_id"]);
    EXPECT_EQ(orders, c.orders) << c.params.dump();
  }
  EXPECT_EQ(admin("/api/keys-order/select", Json::object())["data"]["limit"], 50);
}

TEST_F(Keys, LargeImportLandsInOneRequest) {
  const std::int64_t goods = add_goods("large import", 1);
  Json list = Json::array();
  // The running number makes each key different; repeats would be skipped and lower the count.
  for (int i = 0; i < 100000; ++i) list.push_back("BULK-" + std::to_string(i) + "-XXXXXXXXXXXX");
  Json reply = import(goods, list);
  // Only the first 200 characters of the reply are shown if the check fails.
  EXPECT_EQ(reply["data"]["succeed"], 100000) << reply.dump().substr(0, 200);
  EXPECT_EQ(stock_of(goods), 100000);
}

}  // namespace
}  // namespace orvane::test
