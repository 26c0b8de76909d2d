// Placing orders through the order service on a temporary database.
#include <string>

#include "order_test_support.h"
#include "storage/statuses.h"

namespace orvane {
namespace {

using OrderServiceTest = testing_support::OrderShop;

TEST_F(OrderServiceTest, RefusalsCarryTheirCodeAndSaveNothing) {
  struct Case {
    Caller caller;
    NewOrder order;
    int code;
    const char* message;
  };
  const std::string long_fields(5001, 'a');
  // The rows depend on the fixture's goods: 6 exceeds the stock of 5, 0 is below the minimum of 1,
  // id 99 does not exist, and the docking goods ask for two names while only one is sent. The
  // visitor row leaves the contact empty, which the users' rows may do without being refused for
  // it.
  const Case cases[] = {
      {visitor(), {kKeysGoods, 1, "", ""}, 1061, "下单失败 游客购买请预留接收卡密的邮箱或其他联系方式"},
      {user(kBuyer), {kKeysGoods, 1, "", long_fields}, 1061, "下单失败 提交的API参数过长！"},
      {user(kBuyer), {kKeysGoods, 6, "", ""}, 1063, "下单失败 下单数超出当前剩余库存"},
      {user(kBuyer), {kKeysGoods, 0, "", ""}, 1063, "下单失败 下单数低于最小下单数量"},
      {user(kBuyer), {99, 1, "", ""}, kInternal, "下单失败 数据库错误，下单的商品已下架"},
      {user(kBuyer), {kDockingGoods, 1, "", R"([{"name":"区服","data":"1"}])"}, 1064, "下单失败 下单参数不对应"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Result<Json> placed = orders.create(c.caller, c.order);
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.failure().code, c.code);
    EXPECT_EQ(placed.failure().message, c.message);
  }
  // Switched on only after the table, whose visitor row expects a different refusal. This visitor
  // gives a contact address, so the login rule is the only thing left to refuse the order.
  settings.set("force_login_access", true);
  Result<Json> placed = orders.create(visitor(), NewOrder{kKeysGoods, 1, "v@mail.test", ""});
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.failure().code, kLoginNeeded);
  // Covers the table and the login refusal together: none of them may leave a row behind.
  EXPECT_EQ(number("SELECT count(*) FROM orders"), 0);
}

TEST_F(OrderServiceTest, AmountFollowsTheBuyersGrade) {
  struct Case {
    Caller caller;
    std::int64_t goods_id, nub;
    std::int64_t money, stored_nub;
    const char* remarks;
  };
  // The last row asks for 5 units but pays for one: 300 at 85 % is 255, and the stored quantity is
  // 1. A visitor has no grade, so the remark carries no grade name and the full price applies.
  const Case cases[] = {
      {user(kBuyer), kKeysGoods, 3, 285, 3, "黄金用户折扣：95%"},  // 300 at 95 %
      {user(3), kKeysGoods, 3, 300, 3, "普通用户折扣：100%"},
      {visitor(), kKeysGoods, 3, 300, 3, "折扣：100%"},
      {user(1), kFixedGoods, 5, 255, 1, "钻石用户折扣：85%"},  // fixed content: one unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remarks);
    Result<Json> placed = orders.create(c.caller, NewOrder{c.goods_id, c.nub, "buyer@mail.test", ""});
    ASSERT_TRUE(placed.ok()) << placed.failure().message;
    EXPECT_EQ(placed->at("money"), c.money);
    EXPECT_EQ(placed->at("status"), kAwaitingPayment);
    // The buyer sees the after-sale content only once paid, never the address.
    EXPECT_EQ(placed->at("hide"), "");
    EXPECT_FALSE(placed->contains("client_address"));
    // Reads the saved row as well, because the answer to the buyer and the stored order are
    // separate results that must agree.
    const Json row = order_row(placed->at("order_id").get<std::string>());
    EXPECT_EQ(row["money"], c.money);
    EXPECT_EQ(row["nub"], c.stored_nub);
    EXPECT_EQ(row["user_id"], c.caller.user_id);
    EXPECT_EQ(row["remarks"], c.remarks);
  }
  // Stock is only taken when an order is paid.
  EXPECT_EQ(stock(kKeysGoods), 5);
}

// The replaced order was being paid outside: it is closed (kept for a late
// payment), never deleted, and its stock comes back.
TEST_F(OrderServiceTest, OrderingAgainReplacesTheUnpaidOrderAndReturnsItsReservedStock) {
  const std::string first = place(user(kBuyer), kKeysGoods, 2);
  // A gateway payment in progress holds the stock of its order.
  ASSERT_TRUE(db.execute("UPDATE orders SET status=? WHERE order_id=?", {kPaying, first}));
  // Done by hand because no gateway runs here: the stock drops from 5 to 3, as it would be while
  // the first order is being paid.
  ASSERT_TRUE(db.execute("UPDATE goods SET stock = stock - 2 WHERE id=?", {kKeysGoods}));

  const std::string second = place(user(kBuyer), kKeysGoods, 1);
  EXPECT_EQ(order_row(first)["status"], kClosed);
  EXPECT_EQ(order_row(second)["status"], kAwaitingPayment);
  // The 2 reserved units are back and the new order has taken none, so the count is 5 again;
  // without the return it would stay at 3.
  EXPECT_EQ(stock(kKeysGoods), 5);
}

TEST_F(OrderServiceTest, OrderFreeForTheGradeIsDeliveredAtOnce) {
  // Sets price_agency to 2, the buyer's own grade, which makes these goods free for this buyer;
  // the fixture seeds it as 0.
  ASSERT_TRUE(db.execute("UPDATE goods SET price_agency=2 WHERE id=?", {kKeysGoods}));
  Result<Json> placed = orders.create(user(kBuyer), NewOrder{kKeysGoods, 2, "", ""});
  ASSERT_TRUE(placed.ok()) << placed.failure().message;
  EXPECT_EQ(placed->at("money"), 0);
  const Json row = order_row(placed->at("order_id").get<std::string>());
  EXPECT_EQ(row["status"], kCompleted);
  // The delivered keys are stored in the order as JSON text, so they are parsed before they are
  // counted.
  EXPECT_EQ(Json::parse(row["keys"].get<std::string>()).size(), 2u);
  // Delivery removes the key rows and lowers the stock counter; both must go from 5 to 3, or the
  // shop would offer keys it no longer has.
  EXPECT_EQ(keys_left(kKeysGoods), 3);
  EXPECT_EQ(stock(kKeysGoods), 3);
  EXPECT_EQ(balance(kBuyer), kStartBalance);
}

}  // namespace
}  // namespace orvane
