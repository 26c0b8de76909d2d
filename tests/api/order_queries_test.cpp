// Order queries, after-sales and manual delivery over real HTTP. Orders and
// residual cards are arranged directly in the database.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_test_support.h"
#include "util/digest.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// Seeds goods, orders and residual cards by SQL, calls the endpoints as a visitor, buyer or
// administrator, then checks the reply code and message and often the stored rows. Most tests walk
// a table of cases, each with its expected reply. Two buyers are created once and serve the whole
// suite, and rows left by one test can be seen by the next. List tests therefore filter by their
// own goods name or goods id, or look for one order, rather than expect an empty table.
class OrderQueries : public SharedShopTest {
 protected:
  // The base set-up has to come first, because make_buyer needs the running shop. Both buyers
  // start with no money.
  static void SetUpTestSuite() {
    SharedShopTest::SetUpTestSuite();
    alice_ = make_buyer(shop(), "oq_alice", 0);
    bob_ = make_buyer(shop(), "oq_bob", 0);
  }
  static std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

  // For goods of type 5, api_parameter is a comma-separated list of field names; the other tests
  // leave it empty.
  static std::int64_t add_goods(const std::string& name, int type, std::int64_t stock,
                                const std::string& api_parameter = "") {
    return insert_row(db(), "goods", {{"name", name}, {"type", type}, {"stock", stock}, {"price", 100},
                                      {"api_parameter", api_parameter}});
  }

  // An order row; fields override the defaults. Returns {id, order number}.
  static std::pair<std::int64_t, std::string> add_order(const Json& fields) {
    // Being static, the counter runs on across tests, so generated numbers stay unique: the first
    // ends in QT100000000, the next in QT100000001.
    static int counter = 0;
    const std::string number = "1700000000000QT" + std::to_string(100000000 + counter++);
    // The defaults describe an unpaid visitor order for one item: status 1, user 0, no payment
    // time and ten minutes until time_out.
    Json row = {{"order_id", number}, {"status", 1},     {"user_id", 0},    {"goods_id", 0},  {"goods_name", "测试商品"},
                {"nub", 1},           {"money", 100},    {"info", ""},      {"time_new", now()}, {"time_out", now() + 600},
                {"time_pay", 0},      {"type", 1},       {"remarks", "原备注"}, {"goods_type", 1}, {"pay_type", 0}};
    // Fields without a default, such as secret_digest, are added to the row in the same way.
    for (const auto& item : fields.items()) row[item.key()] = item.value();
    const std::int64_t id = insert_row(db(), "orders", row);
    EXPECT_GT(id, 0);
    // The number is read back from the row, so a caller that overrides order_id gets its own
    // value.
    return {id, row["order_id"].get<std::string>()};
  }

  // The seller goes in user_id and the buyer in user_id1; a buyer of 0 stands for a visitor.
  static std::int64_t add_card(std::int64_t seller, std::int64_t buyer, std::int64_t status, std::int64_t price) {
    return insert_row(db(), "canka", {{"status", status}, {"user_id", seller}, {"user_name", "卖家" + std::to_string(seller)},
                                      {"user_qq", "20002"}, {"user_id1", buyer}, {"user_name1", "买家"}, {"money", price},
                                      {"keys", "CARD-KEY"}, {"remarks", "卡片说明"}});
  }

  // Reads one numeric column. The tests count on -1 for a row that does not exist, which is how
  // they check a deletion.
  static std::int64_t column(const std::string& table, std::int64_t id, const std::string& name) {
    return sql_scalar(db(), "SELECT " + name + " FROM " + table + " WHERE id=" + std::to_string(id));
  }

  static Buyer alice_, bob_;
};

Buyer OrderQueries::alice_;
Buyer OrderQueries::bob_;

TEST_F(OrderQueries, BuyersReadTheirOwnOrdersAndVisitorOrdersByNumber) {
  // Visitor orders carry user_id 0, so a buyer whose registration failed with id 0 would blur the
  // ownership checks below.
  ASSERT_GT(alice_.id, 0);
  const std::int64_t goods = add_goods("月卡", 1, 0);
  const auto alices = add_order({{"user_id", alice_.id}, {"goods_id", goods}});
  const auto bobs = add_order({{"user_id", bob_.id}, {"goods_id", goods}});
  const auto visitors = add_order({{"user_id", 0}, {"goods_id", goods}, {"info", "me@example.com"}});

  // Without a token there is no account whose orders could be listed, hence 2003.
  EXPECT_EQ(shop().api("/api/order/me").value("code", -1), 2003);
  Json mine = shop().api("/api/order/me", {}, alice_.token);
  ASSERT_EQ(mine.value("code", -1), 0) << mine.dump();
  EXPECT_EQ(mine["message"], "查询成功，默认显示近期100条订单记录");
  ASSERT_EQ(mine["data"]["length"], mine["data"]["list"].size());
  bool found = false;
  // The list may hold alice's orders from other tests, so every row is checked for its owner and
  // the new one is searched for.
  for (const auto& row : mine["data"]["list"]) {
    EXPECT_EQ(row["user_id"], alice_.id);
    found = found || row["order_id"] == alices.second;
  }
  EXPECT_TRUE(found);

  // Ownership decides the outcome: an account's order opens for its owner and the administrator,
  // while a visitor's order opens for whoever knows the number. An empty number and an unknown one
  // get different messages.
  struct Case {
    std::string token, number;
    int code;
    const char* message;
  } cases[] = {
      {alice_.token, bobs.second, 2002, "这个订单不属于你哦！"},
      {"", alices.second, 2002, "这个订单不属于你哦！"},
      {"", visitors.second, 0, "查询成功"},
      {alice_.token, visitors.second, 0, "查询成功"},
      {admin_token(), bobs.second, 0, "查询成功"},
      {alice_.token, "", 2002, "请输入要查询的订单号"},
      {alice_.token, "NO-SUCH-ORDER", 2002, "未找到要查询的订单"},
  };
  for (const auto& c : cases) {
    Json info = shop().api("/api/order/info", {{"order_id", c.number}}, c.token);
    EXPECT_EQ(info.value("code", -1), c.code) << c.number << " " << info.dump();
    EXPECT_EQ(info.value("message", ""), c.message) << c.number;
  }

  Json own = shop().api("/api/order/info", {{"order_id", alices.second}}, alice_.token)["data"];
  // The order keeps the goods name it was made with, 测试商品, while the goods row now says 月卡; when
  // they differ, both are shown.
  EXPECT_EQ(own["goods_name"], "测试商品(原商品:月卡)");
  EXPECT_EQ(own["user1"], "官方 (QQ：800012345)");
  EXPECT_EQ(own["user2"], "用户:oq_alice QQ:10001 ");
  EXPECT_EQ(own["qq"], "800012345");
  EXPECT_FALSE(own.contains("user2_obj")) << "only the administrator sees the rows";
  EXPECT_EQ(shop().api("/api/order/info", {{"order_id", visitors.second}})["data"]["user2"], "游客");

  // The administrator also gets the buyer and goods rows as objects, and the buyer row must come
  // without its password field.
  Json seen = admin("/api/order/info", {{"order_id", bobs.second}})["data"];
  ASSERT_TRUE(seen["user2_obj"].is_object()) << seen.dump();
  EXPECT_EQ(seen["user2_obj"]["name"], "oq_bob");
  EXPECT_FALSE(seen["user2_obj"].contains("password"));
  EXPECT_EQ(seen["goods_obj"]["name"], "月卡");

  // A name that did not change is shown once.
  sql_exec(db(), "UPDATE goods SET name='测试商品' WHERE id=" + std::to_string(goods));
  EXPECT_EQ(shop().api("/api/order/info", {{"order_id", alices.second}}, alice_.token)["data"]["goods_name"], "测试商品");

  // The order outlives its goods: the stored name is still shown, with a note that the goods were
  // deleted.
  sql_exec(db(), "DELETE FROM goods WHERE id=" + std::to_string(goods));
  EXPECT_EQ(shop().api("/api/order/info", {{"order_id", alices.second}}, alice_.token)["data"]["goods_name"],
            "测试商品(原商品已被删除)");
}

TEST_F(OrderQueries, DeletingAPayingOrderReturnsItsReservedStock) {
  // Each case starts with stock 5 and an order for 2. Only goods of type 1 with the order in state
  // 2 give the items back, 5 + 2 = 7; the other pairs stay at 5.
  struct Case {
    int goods_type, order_status;
    std::int64_t stock_after;
  } cases[] = {{1, 2, 7}, {1, 1, 5}, {1, 3, 5}, {2, 2, 5}};
  for (const auto& c : cases) {
    // Fresh goods for each case keep a returned stock from leaking into the next one.
    const std::int64_t goods = add_goods("库存商品", c.goods_type, 5);
    const auto order = add_order({{"user_id", alice_.id}, {"goods_id", goods}, {"status", c.order_status}, {"nub", 2}});
    Json reply = shop().api("/api/order/del", {{"order_id", order.second}}, alice_.token);
    EXPECT_EQ(reply.value("code", -1), 0) << reply.dump();
    EXPECT_EQ(column("orders", order.first, "id"), -1) << "the order is gone";
    EXPECT_EQ(column("goods", goods, "stock"), c.stock_after) << "goods type " << c.goods_type << ", order state "
                                                            << c.order_status;
  }

  // Another account is refused and the row must survive, which the administrator's deletion then
  // relies on.
  const auto alices = add_order({{"user_id", alice_.id}});
  Json refused = shop().api("/api/order/del", {{"order_id", alices.second}}, bob_.token);
  EXPECT_EQ(refused.value("code", -1), 1066);
  EXPECT_EQ(refused["message"], "订单不属于当前账号，删除失败");
  EXPECT_EQ(column("orders", alices.first, "id"), alices.first);
  EXPECT_EQ(admin("/api/order/del", {{"order_id", alices.second}}).value("code", -1), 0);

}

// A visitor order is changed only by the browser that made it (it holds the
// order secret of the creation reply); a paid one is never deleted by a
// visitor. Looking it up by number stays open.
TEST_F(OrderQueries, OnlyTheBrowserThatMadeAVisitorOrderChangesIt) {
  const std::string secret = "browser-secret-1";
  // The order row holds only the SHA-256 digest; the plain secret travels in the request.
  const auto unpaid = add_order({{"user_id", 0}, {"info", "me@example.com"}, {"secret_digest", sha256_hex(secret)}});
  const auto paid = add_order({{"user_id", 0}, {"info", "me@example.com"}, {"status", 3},
                               {"secret_digest", sha256_hex(secret)}});
  struct Case {
    const char* who;
    std::pair<std::int64_t, std::string> order;
    std::string token, secret;
    int code;
    const char* message;
  };
  // The order of the cases matters: the successful deletion comes last because the earlier ones
  // need the unpaid row. The two paid cases show that ownership is tested before the state, since
  // without the secret the reply does not mention payment. A logged-in user is refused even with
  // the right secret.
  const Case cases[] = {
      {"another visitor with the number only", unpaid, "", "", 1066, "订单不属于当前浏览器，删除失败"},
      {"a wrong secret", unpaid, "", "guess", 1066, "订单不属于当前浏览器，删除失败"},
      {"a logged-in user", unpaid, alice_.token, secret, 1066, "订单不属于当前账号，删除失败"},
      {"the browser, paid order", paid, "", secret, 1066, "已支付的订单无法删除"},
      {"another visitor, paid order", paid, "", "", 1066, "订单不属于当前浏览器，删除失败"},
      {"the browser", unpaid, "", secret, 0, "删除成功"},
  };
  for (const auto& c : cases) {
    Json reply = shop().api("/api/order/del", {{"order_id", c.order.second}, {"order_secret", c.secret}}, c.token);
    EXPECT_EQ(reply.value("code", -1), c.code) << c.who << " " << reply.dump();
    EXPECT_EQ(reply.value("message", ""), c.message) << c.who;
  }
  EXPECT_EQ(column("orders", unpaid.first, "id"), -1);
  // The paid order must still be there after both refusals, as the lookup and the administrator's
  // deletion below use it.
  EXPECT_EQ(column("orders", paid.first, "id"), paid.first);
  EXPECT_EQ(shop().api("/api/order/info", {{"order_id", paid.second}}).value("code", -1), 0) << "lookup by number";
  EXPECT_EQ(admin("/api/order/del", {{"order_id", paid.second}}).value("code", -1), 0) << "the administrator may";

  // A complaint about a visitor's residual-card order needs the secret too.
  const std::int64_t card = add_card(bob_.id, 0, 3, 1000);
  // Type 3, state 4 and a payment 100 seconds old meet the other complaint conditions, so only the
  // secret decides.
  const auto bought = add_order({{"user_id", 0}, {"goods_id", card}, {"type", 3}, {"status", 4},
                                 {"time_pay", now() - 100}, {"secret_digest", sha256_hex(secret)}});
  // The refused call must leave state 4 untouched, otherwise the second call would fail as a
  // repeated complaint.
  EXPECT_EQ(shop().api("/api/order/refund", {{"order_id", bought.second}})["message"], "订单不属于你哦");
  EXPECT_EQ(column("orders", bought.first, "status"), 4);
  Json complained = shop().api("/api/order/refund", {{"order_id", bought.second}, {"order_secret", secret}});
  EXPECT_EQ(complained.value("code", -1), 0) << complained.dump();
  EXPECT_EQ(column("orders", bought.first, "status"), 5);
}

TEST_F(OrderQueries, ComplaintsFollowTheAfterSaleRules) {
  // The last case is the accepted one. Each refusal breaks one condition of it: the state, the
  // order type, the owner, the age or the card. paid_ago is in seconds; with a limit of 86400,
  // 86410 is too old and 86390 still passes, and the ten-second margin absorbs a slow run.
  struct Case {
    int status, type;
    bool own, card;
    std::int64_t paid_ago;
    int code;
    const char* message;
  } cases[] = {
      {5, 3, true, true, 100, 2000, "已经申请售后，请耐心等待，您可以主动联系客服跟进售后进度"},
      {3, 3, true, true, 100, 2000, "订单已经完成，无法处理售后情况，请联系管理员"},
      {6, 3, true, true, 100, 2000, "售后已处理完成，如有疑问请联系客服"},
      {2, 3, true, true, 100, 2000, "当前状态无法申请售后"},
      {4, 1, true, true, 100, 2000, "当前订单无法申请售后请求"},
      {4, 3, false, true, 100, 2000, "订单不属于你哦"},
      {4, 3, true, true, 86410, 2000, "订单已超过24小时，无法申请售后"},
      {4, 3, true, false, 100, 2000, "未找到订单中出售的商品"},
      {4, 3, true, true, 86390, 0, "申请售后成功，请耐心等待，您可以主动联系客服跟进售后进度"},
  };
  for (const auto& c : cases) {
    // 999999 is an id with no card behind it, which produces the missing-goods refusal.
    const std::int64_t card = c.card ? add_card(bob_.id, alice_.id, 3, 1000) : 999999;
    const auto order = add_order({{"user_id", c.own ? alice_.id : bob_.id}, {"goods_id", card}, {"type", c.type},
                                  {"status", c.status}, {"time_pay", now() - c.paid_ago}});
    Json reply = shop().api("/api/order/refund", {{"order_id", order.second}}, alice_.token);
    EXPECT_EQ(reply.value("code", -1), c.code) << c.message << " " << reply.dump();
    EXPECT_EQ(reply.value("message", ""), c.message);
    if (c.code != 0) {
      EXPECT_EQ(column("orders", order.first, "status"), c.status) << "a refused complaint changes nothing";
      continue;
    }
    // An accepted complaint moves both rows together, the order from 4 to 5 and the card from 3 to
    // 4. A second complaint then meets state 5 and is turned away.
    EXPECT_EQ(column("orders", order.first, "status"), 5);
    EXPECT_EQ(column("canka", card, "status"), 4);
    EXPECT_EQ(shop().api("/api/order/refund", {{"order_id", order.second}}, alice_.token)["message"],
              "已经申请售后，请耐心等待，您可以主动联系客服跟进售后进度");
  }
}

TEST_F(OrderQueries, AdministratorDecidesAComplaintOnce) {
  const Buyer seller = make_buyer(shop(), "oq_seller", 0);
  // The opening 500 makes a refund visible as an addition to the balance rather than a replacement
  // of it.
  const Buyer buyer = make_buyer(shop(), "oq_buyer", 500);
  ASSERT_GT(buyer.id, 0);
  // Reads one value from a user's ledger. Plain columns such as type are meaningful only while the
  // user has a single row, so the count is checked first.
  const auto ledger = [&](std::int64_t user, const std::string& what) {
    return sql_scalar(db(), "SELECT " + what + " FROM money WHERE user_id=" + std::to_string(user));
  };

  // Upheld, paid from the balance: the buyer gets the money back, once, even
  // when the administrator clicks twice at the same moment.
  const std::int64_t card = add_card(seller.id, buyer.id, 4, 1000);
  // The order in state 5 and the card in state 4 are what an accepted complaint leaves behind;
  // pay_type 1 means paid from the balance.
  const auto order = add_order({{"user_id", buyer.id}, {"goods_id", card}, {"type", 3}, {"status", 5},
                                {"pay_type", 1}, {"money", 1000}, {"time_pay", now() - 100}});
  // Sized up front so that each thread writes to its own element and the vector never reallocates
  // under them.
  std::vector<Json> replies(2);
  std::vector<std::thread> clicks;
  for (auto& reply : replies)
    clicks.emplace_back([&reply, &order] { reply = admin("/api/order/handle", {{"id", order.first}, {"allow", "真"}}); });
  // Both threads must finish before the replies are read.
  for (auto& click : clicks) click.join();
  int succeeded = 0;
  for (const auto& reply : replies) {
    // Which click wins is left open, and the loser's message is not checked; only the number of
    // successes counts.
    if (reply.value("code", -1) != 0) continue;
    ++succeeded;
    EXPECT_EQ(reply["message"], "处理售后成功（已经退回用户余额）");
  }
  EXPECT_EQ(succeeded, 1) << replies[0].dump() << replies[1].dump();
  // 500 + 1000 = 1500; a refund given twice would show 2500.
  EXPECT_EQ(column("user", buyer.id, "money"), 1500);
  EXPECT_EQ(ledger(buyer.id, "COUNT(*)"), 1);
  EXPECT_EQ(ledger(buyer.id, "type"), 6);
  EXPECT_EQ(ledger(buyer.id, "changes"), 1000);
  // The ledger's money column holds the balance after the change, while changes holds the amount
  // moved.
  EXPECT_EQ(ledger(buyer.id, "money"), 1500);
  EXPECT_EQ(column("orders", order.first, "status"), 6);
  EXPECT_EQ(column("canka", card, "status"), 6);
  // The refund note is put in front of the existing remark, which must not be lost.
  EXPECT_EQ(sql_rows(db(), "SELECT remarks FROM orders WHERE id=" + std::to_string(order.first))[0]["remarks"],
            "（已经退回余额）原备注");

  // Upheld, paid through a gateway: no balance moves.
  const std::int64_t card2 = add_card(seller.id, buyer.id, 4, 800);
  const auto gateway = add_order({{"user_id", buyer.id}, {"goods_id", card2}, {"type", 3}, {"status", 5},
                                  {"pay_type", 2}, {"money", 800}, {"time_pay", now() - 100}});
  // allow is a JSON boolean here and the text 真 above; both uphold the complaint.
  Json manual = admin("/api/order/handle", {{"id", gateway.first}, {"allow", true}});
  EXPECT_EQ(manual.value("code", -1), 0) << manual.dump();
  EXPECT_EQ(manual["message"], "处理售后成功（请联系买家，手动退款）");
  // Still 1500 from the first refund, although the order itself moves on to state 6.
  EXPECT_EQ(column("user", buyer.id, "money"), 1500);
  EXPECT_EQ(column("orders", gateway.first, "status"), 6);

  // Rejected: the seller is paid the price minus the site's 6 % fee.
  const std::int64_t card3 = add_card(seller.id, buyer.id, 4, 1000);
  const auto rejected = add_order({{"user_id", buyer.id}, {"goods_id", card3}, {"type", 3}, {"status", 5},
                                   {"pay_type", 1}, {"money", 1000}, {"time_pay", now() - 100}});
  Json settle = admin("/api/order/handle", {{"id", rejected.first}, {"allow", "假"}});
  EXPECT_EQ(settle.value("code", -1), 0) << settle.dump();
  // The 1000 splits into 939 for the seller and 61 held back, which the ledger remark prints as
  // 0.61元.
  EXPECT_EQ(column("user", seller.id, "money"), 939);
  EXPECT_EQ(column("user", buyer.id, "money"), 1500);
  // A rejected complaint completes the sale: the order goes to 3 and the card to 5, where an
  // upheld one takes both to 6.
  EXPECT_EQ(column("orders", rejected.first, "status"), 3);
  EXPECT_EQ(column("canka", card3, "status"), 5);
  Json seller_row = sql_rows(db(), "SELECT changes, remarks FROM money WHERE user_id=" + std::to_string(seller.id));
  ASSERT_EQ(seller_row.size(), 1u);
  EXPECT_EQ(seller_row[0]["changes"], 939);
  EXPECT_EQ(seller_row[0]["remarks"], "手续费0.61元");

  // The order has left state 5, so the same decision again is refused and the seller stays at 939.
  Json again = admin("/api/order/handle", {{"id", rejected.first}, {"allow", "假"}});
  EXPECT_EQ(again.value("code", -1), 2000);
  EXPECT_EQ(again["message"], "处理订单失败【冻结订单】冻结订单结算失败，订单号：" + rejected.second);
  EXPECT_EQ(column("user", seller.id, "money"), 939);

  // Id 0 is rejected as invalid, while an unknown id is reported as not found. A buyer's token
  // gets 2001, whatever the id.
  EXPECT_EQ(admin("/api/order/handle", {{"id", 0}, {"allow", "真"}})["message"], "审核id错误");
  EXPECT_EQ(admin("/api/order/handle", {{"id", 99999999}})["message"], "未找到要处理售后的订单");
  EXPECT_EQ(shop().api("/api/order/handle", {{"id", rejected.first}}, alice_.token).value("code", -1), 2001);
}

TEST_F(OrderQueries, AdministratorListsAndFilters) {
  // The goods name is unique to this test, and the tiny timestamps lie far from now(), so the
  // filters below can match only these three rows.
  const auto done = add_order({{"goods_name", "筛选专用商品"}, {"status", 3}, {"time_new", 1000}});
  const auto disputed = add_order({{"goods_name", "筛选专用商品"}, {"status", 5}, {"type", 3}, {"time_new", 2000}});
  const auto frozen = add_order({{"goods_name", "筛选专用商品"}, {"status", 4}, {"type", 3}, {"time_new", 3000}});

  // Filters combine: type 3 leaves the orders at 2000 and 3000, and time_min 2500 then leaves one.
  // time_max is inclusive, since 2000 keeps both 1000 and 2000. The complaint list between 1500
  // and 2500 finds only the disputed order.
  struct Case {
    const char* path;
    Json params;
    std::int64_t rows;
  } cases[] = {
      {"/api/order/select", {{"order_id", done.second}, {"status", 1}}, 1},  // the number alone decides
      {"/api/order/select", {{"goods_name", "筛选专用"}}, 3},
      {"/api/order/select", {{"goods_name", "筛选专用"}, {"status", 3}}, 1},
      {"/api/order/select", {{"goods_name", "筛选专用"}, {"type", 3}, {"time_min", 2500}}, 1},
      {"/api/order/select", {{"goods_name", "筛选专用"}, {"time_max", 2000}}, 2},
      {"/api/order/select", {{"goods_name", "筛选%"}}, 0},  // LIKE wildcards are taken literally
      {"/api/order/refund/list", {{"time_min", 1500}, {"time_max", 2500}}, 1},
      {"/api/order/refund/list", {{"order_id", frozen.second}}, 1},  // any state
  };
  for (const auto& c : cases) {
    Json reply = admin(c.path, c.params);
    ASSERT_EQ(reply.value("code", -1), 0) << c.path << c.params.dump() << reply.dump();
    EXPECT_EQ(reply["message"], "获取成功");
    EXPECT_EQ(reply["data"]["nub"], c.rows) << c.path << c.params.dump();
  }
  // A limit of 0 falls back to 20, and a missing page counts as page 1.
  Json listed = admin("/api/order/refund/list", {{"limit", 0}});
  ASSERT_EQ(listed.value("code", -1), 0);
  EXPECT_EQ(listed["data"]["limit"], 20);
  EXPECT_EQ(listed["data"]["page"], 1);
  // Without an order number, the complaint list is confined to state 5.
  for (const auto& row : listed["data"]["list"]) EXPECT_EQ(row["status"], 5);
  // Its time_new is only 2000, so among complaints left by earlier tests, made with now(), it
  // comes first by its newer row and not by its time.
  EXPECT_EQ(listed["data"]["list"][0]["id"], disputed.first) << "newest first";
  EXPECT_EQ(shop().api("/api/order/select", {}, alice_.token).value("code", -1), 2001);
}

TEST_F(OrderQueries, TheAdministratorsListNamesEachBuyer) {
  add_order({{"goods_name", "买家名单商品"}, {"user_id", alice_.id}});
  add_order({{"goods_name", "买家名单商品"}, {"user_id", 0}});
  add_order({{"goods_name", "买家名单商品"}, {"user_id", 99999999}});  // an account since removed
  Json reply = admin("/api/order/select", {{"goods_name", "买家名单商品"}});
  ASSERT_EQ(reply.value("code", -1), 0) << reply.dump();
  std::vector<std::string> names;
  // The fallback "?" tells a missing user_name apart from an empty one, which is the expected
  // value for visitors and removed accounts.
  for (const auto& row : reply["data"]["list"]) names.push_back(row.value("user_name", "?"));
  EXPECT_EQ(names, (std::vector<std::string>{"", "", "oq_alice"}));  // newest first
}

TEST_F(OrderQueries, AdministratorEditsAnOrder) {
  const auto order = add_order({{"user_id", alice_.id}});
  // Each refused edit has a single fault: an unknown id, a negative amount, then a quantity of 0
  // with a valid amount. The last case changes all five fields at once.
  struct Case {
    Json params;
    int code;
    const char* message;
  } cases[] = {
      {{{"id", 99999999}, {"nub", 1}}, 2000, "未找到订单，编辑失败"},
      {{{"id", order.first}, {"nub", 1}, {"money", -1}}, 2000, "金额不能为负数"},
      {{{"id", order.first}, {"nub", 0}, {"money", 5}}, 2000, "下单数量不能小于或等于0"},
      {{{"id", order.first}, {"nub", 4}, {"money", 250}, {"status", 3}, {"info", "联系"}, {"remarks", "改"}}, 0,
       "修改成功"},
  };
  for (const auto& c : cases) {
    Json reply = admin("/api/order/update", c.params);
    EXPECT_EQ(reply.value("code", -1), c.code) << reply.dump();
    EXPECT_EQ(reply.value("message", ""), c.message);
  }
  Json row = sql_rows(db(), "SELECT status, nub, money, info, remarks FROM orders WHERE id=" +
                                std::to_string(order.first))[0];
  // JSON objects compare by key and value, so the order of the selected columns does not matter.
  EXPECT_EQ(row, Json({{"status", 3}, {"nub", 4}, {"money", 250}, {"info", "联系"}, {"remarks", "改"}}));
}

TEST_F(OrderQueries, ManualDeliveryListAndHandOver) {
  // The goods row names the fields the buyer fills in; each order stores the answers as a JSON
  // array of name and data pairs.
  const std::int64_t goods = add_goods("代充", 5, 0, "账号,密码");
  const std::string fields = R"([{"name":"账号","data":"u1"},{"name":"密码","data":"p1"}])";
  // Three orders differ only in state: 7 is waiting, 3 is done and 1 is unpaid. The list shows the
  // first two, so its count is 2.
  const auto waiting = add_order({{"user_id", alice_.id}, {"goods_id", goods}, {"goods_type", 5}, {"status", 7},
                                  {"api_parameter", fields}});
  add_order({{"user_id", alice_.id}, {"goods_id", goods}, {"goods_type", 5}, {"status", 3}, {"api_parameter", fields}});
  add_order({{"user_id", alice_.id}, {"goods_id", goods}, {"goods_type", 5}, {"status", 1}, {"api_parameter", fields}});

  Json list = admin("/api/order/noauto/select", {{"goods_id", goods}});
  ASSERT_EQ(list.value("code", -1), 0) << list.dump();
  std::vector<std::string> columns;
  // Eight fixed columns come first, then one for each field name of the goods, which puts 账号 at
  // index 8.
  for (const auto& col : list["data"]["cols"]) columns.push_back(col["field"]);
  EXPECT_EQ(columns, (std::vector<std::string>{"status", "order_id", "goods_id", "goods_name", "nub", "info",
                                               "time_new", "data", "账号", "密码"}));
  EXPECT_EQ(list["data"]["cols"][0], Json({{"field", "status"}, {"title", "状态"}, {"align", "center"}}));
  EXPECT_EQ(list["data"]["cols"][8]["title"], "账号");
  EXPECT_EQ(list["data"]["nub"], 2);
  EXPECT_EQ(list["data"]["limit"], 50);
  // The stored pairs are spread into plain row values under their field names, and the raw JSON is
  // left out.
  for (const auto& row : list["data"]["list"]) {
    EXPECT_EQ(row["账号"], "u1");
    EXPECT_EQ(row["密码"], "p1");
    EXPECT_FALSE(row.contains("api_parameter"));
  }
  EXPECT_EQ(admin("/api/order/noauto/select", {{"goods_id", goods}, {"status", 7}})["data"]["nub"], 1);
  // No goods chosen and goods without orders are separate failures with their own messages.
  EXPECT_EQ(admin("/api/order/noauto/select", {{"goods_id", 0}})["message"], "请先选择要查询的手动发货商品");
  EXPECT_EQ(admin("/api/order/noauto/select", {{"goods_id", goods + 1000}})["message"], "未找到订单数据");

  // One edit sets the state and the content together, and the buyer then reads both through the
  // ordinary order lookup.
  Json edit = admin("/api/order/edit", {{"id", waiting.first}, {"status", 3}, {"data", "充值单号：XYZ"}});
  EXPECT_EQ(edit.value("code", -1), 0) << edit.dump();
  EXPECT_EQ(edit["message"], "编辑成功！");
  Json seen = shop().api("/api/order/info", {{"order_id", waiting.second}}, alice_.token)["data"];
  EXPECT_EQ(seen["status"], 3);
  EXPECT_EQ(seen["data"], "充值单号：XYZ");
  EXPECT_EQ(admin("/api/order/edit", {{"id", 99999999}, {"status", 3}})["message"], "更新数据失败");
}

}  // namespace
}  // namespace orvane::test
