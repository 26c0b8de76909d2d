// The owner's money tools over real HTTP: unmatched payments attached to an
// order or credited to a balance, once however often they are clicked, and
// delivering again.
#include <gtest/gtest.h>

#include "api_test_support.h"
#include "payment_test_support.h"

namespace orvane::test {
namespace {

// Each test plants its starting rows straight in the database, drives the owner's endpoints over
// HTTP and then reads the order, balance, ledger and audit rows back. The attach and credit tests
// fire twenty identical requests together and want exactly one success, so the final rows show
// whether the effect happened once. An unmatched payment starts in state 0 and ends in 1 when
// credited or 2 when attached; either end is final.
class MoneyAdmin : public SharedShopTest {
 protected:
  // The row starts with no order, user 0 and status 0, so nothing but the request under test can
  // settle it.
  static std::int64_t unmatched(std::int64_t cents, const std::string& trade_no) {
    return insert_row(db(), "unmatched_payment", {{"order_id", ""}, {"user_id", 0}, {"money", cents},
                                                  {"trade_no", "codepay|" + trade_no}, {"pay_type", 10000},
                                                  {"pay_name", "com.tencent.mm"}, {"status", 0},
                                                  {"reason", "no record"}, {"time", 1700000000}});
  }
  // Counts the replies with code 0; refused ones are expected here and need no particular code.
  static int successes(const std::vector<std::string>& answers) {
    int ok = 0;
    for (const std::string& answer : answers) ok += Json::parse(answer)["code"] == 0 ? 1 : 0;
    return ok;
  }
};

TEST_F(MoneyAdmin, AttachingAnUnmatchedPaymentCompletesItsOrderOnce) {
  const Buyer buyer = make_buyer(shop(), "attach-buyer", 0);
  const std::int64_t goods = add_key_goods(db(), 1500, 3);
  const std::string number = place_order(shop(), buyer.token, goods);
  const std::int64_t id = unmatched(1500, "R-ATTACH");
  // One cent below the price of 1500, the closest amount that must still be refused.
  const std::int64_t short_id = unmatched(1499, "R-SHORT");
  EXPECT_NE(admin("/api/order/unmatched/attach", {{"id", short_id}, {"order_id", number}})["code"], 0)
      << "less money than the order completes nothing";

  // All twenty calls name the same payment and order, so any two successes would mean a double
  // settlement.
  const auto answers =
      at_once(20, [&] { return admin("/api/order/unmatched/attach", {{"id", id}, {"order_id", number}}).dump(); });
  EXPECT_EQ(successes(answers), 1);
  EXPECT_EQ(order_row(db(), number)["status"], 3);
  EXPECT_EQ(deliveries_of(db(), number), 1);
  EXPECT_EQ(scalar("SELECT status FROM unmatched_payment WHERE id=" + std::to_string(id)), 2);
  // The refused short payment named this order too, so a count of 1 also shows that refusals write
  // no such audit row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM admin_action WHERE action='未匹配付款关联订单' AND target='" + number + "'"), 1);
  // Settled: crediting it afterwards moves no money.
  EXPECT_NE(admin("/api/order/unmatched/credit", {{"id", id}, {"user_id", buyer.id}})["code"], 0);
  EXPECT_EQ(scalar("SELECT money FROM user WHERE id=" + std::to_string(buyer.id)), 0);
}

TEST_F(MoneyAdmin, CreditingAnUnmatchedPaymentWritesOneLedgerRow) {
  // Starting from 0 makes the final balance speak for itself: one credit gives 2300, two would
  // give 4600.
  const Buyer buyer = make_buyer(shop(), "credit-buyer", 0);
  const std::int64_t id = unmatched(2300, "R-CREDIT");
  const auto answers =
      at_once(20, [&] { return admin("/api/order/unmatched/credit", {{"id", id}, {"user_id", buyer.id}}).dump(); });
  EXPECT_EQ(successes(answers), 1);
  EXPECT_EQ(scalar("SELECT money FROM user WHERE id=" + std::to_string(buyer.id)), 2300);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM money WHERE user_id=" + std::to_string(buyer.id)), 1);
  const Json row = sql_rows(db(), "SELECT status, operator FROM unmatched_payment WHERE id=" + std::to_string(id))[0];
  EXPECT_EQ(row["status"], 1);
  EXPECT_FALSE(row.value("operator", "").empty());
}

TEST_F(MoneyAdmin, RedeliverShowsTheKeysAgainAndCompletesAnOrderLeftForTheOwner) {
  const Buyer buyer = make_buyer(shop(), "redeliver-buyer", 10000);
  // Two keys for one paid order leave a spare, so a second delivery that took a new key would show
  // up in the count.
  const std::int64_t goods = add_key_goods(db(), 700, 2);
  const std::string number = place_order(shop(), buyer.token, goods);
  ASSERT_EQ(pay_order(shop(), buyer.token, number, 1)["code"], 0);
  const Json again = admin("/api/order/redeliver", {{"order_id", number}});
  ASSERT_EQ(again["code"], 0) << again.dump();
  EXPECT_EQ(again["data"]["keys"], order_row(db(), number)["keys"]);
  EXPECT_EQ(deliveries_of(db(), number), 1) << "delivering again takes no new key";

  // A manual-delivery order left for the owner.
  const std::string waiting = place_order(shop(), buyer.token, goods);
  // SQL puts the order in state 7 directly; no payment is made for it here.
  exec("UPDATE orders SET status=7 WHERE order_id='" + waiting + "'");
  EXPECT_NE(admin("/api/order/redeliver", {{"order_id", waiting}})["code"], 0) << "needs the content";
  EXPECT_EQ(admin("/api/order/redeliver", {{"order_id", waiting}, {"data", "ACCOUNT-7"}})["code"], 0);
  const Json done = order_row(db(), waiting);
  EXPECT_EQ(done["status"], 3);
  EXPECT_EQ(done["data"], "ACCOUNT-7");
  // Two calls were made for this order, but the refused one without content leaves no audit row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM admin_action WHERE target='" + waiting + "'"), 1);
}

}  // namespace
}  // namespace orvane::test
