// Paying orders through the payment service on a temporary database.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "order_test_support.h"
#include "storage/ledger.h"
#include "storage/statuses.h"

namespace orvane {
namespace {

using PaymentServiceTest = testing_support::OrderShop;

TEST_F(PaymentServiceTest, BalancePaymentDebitsDeliversAndRecords) {
  const std::string number = place(user(kBuyer), kKeysGoods, 3);  // 285 at 95 %
  Result<Done> paid = payments.pay(user(kBuyer), number, kPayBalance);
  ASSERT_TRUE(paid.ok()) << paid.failure().message;
  EXPECT_EQ(paid->message, "订单支付成功！");

  // 1000 - 285 leaves 715, and the ledger row below must record the same figure.
  EXPECT_EQ(balance(kBuyer), kStartBalance - 285);
  // Paying is what takes the stock: the counter and the key rows both fall from 5 to 2.
  EXPECT_EQ(stock(kKeysGoods), 2);
  EXPECT_EQ(keys_left(kKeysGoods), 2);
  const Json order = order_row(number);
  EXPECT_EQ(order["status"], kCompleted);
  EXPECT_EQ(order["pay_type"], kPayBalance);
  EXPECT_EQ(order["pay_name"], "余额");
  const Json keys = Json::parse(order["keys"].get<std::string>());
  ASSERT_EQ(keys.size(), 3u);
  for (const auto& key : keys) EXPECT_EQ(key["goods_id"], kKeysGoods);

  auto ledger = db.query("SELECT type, changes, money, remarks FROM money WHERE user_id=?", {kBuyer});
  ASSERT_TRUE(ledger);
  ASSERT_EQ(ledger->size(), 1u);
  // The ledger keeps the signed change and the balance after it, so a spend is negative. Comparing
  // the whole object also checks the remark.
  EXPECT_EQ((*ledger)[0], (Json{{"type", kLedgerSpend}, {"changes", -285}, {"money", kStartBalance - 285},
                                {"remarks", "购买月卡"}}));
}

TEST_F(PaymentServiceTest, RefusalsChangeNothing) {
  const std::string number = place(user(kBuyer), kKeysGoods, 3);
  // 199 is less than the 300 the next order costs at this user's grade. Placing it still works,
  // since the balance matters only when paying.
  ASSERT_TRUE(db.execute("UPDATE user SET money=199 WHERE id=3"));
  const std::string poor = place(user(3), kKeysGoods, 3);
  struct Case {
    Caller caller;
    std::string order_number;
    int channel;
    int code;
    const char* message;
  };
  // Each row fails for the reason in its message. In the fourth, user 3 could not afford the order
  // either, but the wrong owner is what gets reported. Amounts are in hundredths, so a balance of
  // 199 reads as 1.99. The last message is the one the fixture's NoChannels returns.
  const Case cases[] = {
      {user(kBuyer), "20260101000000000", kPayBalance, 1066, "未找到订单"},
      {user(kBuyer), "", kPayBalance, kInvalid, "请输入要查询的订单号"},
      {visitor(), number, kPayBalance, kInvalid, "游客无法使用余额支付，请使用其他支付方式"},
      {user(3), number, kPayBalance, kInvalid, "支付失败，下单用户与付款用户不符"},
      {user(3), poor, kPayBalance, 1067, "余额不足支付失败,当前余额：1.99元"},
      {user(kBuyer), number, kPayXunhupay, kInvalid, "您使用的支付方式暂未开启，请使用其他方式付款"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Result<Done> paid = payments.pay(c.caller, c.order_number, c.channel);
    ASSERT_FALSE(paid.ok());
    EXPECT_EQ(paid.failure().code, c.code);
    EXPECT_EQ(paid.failure().message, c.message);
  }
  // Checked once after all the refusals, so a debit, a taken key or a ledger row left by any of
  // them would show here.
  EXPECT_EQ(balance(kBuyer), kStartBalance);
  EXPECT_EQ(balance(3), 199);
  EXPECT_EQ(stock(kKeysGoods), 5);
  EXPECT_EQ(keys_left(kKeysGoods), 5);
  EXPECT_EQ(order_row(poor)["status"], kAwaitingPayment);
  EXPECT_EQ(number_of_ledger_rows(), 0);
}

// Six threads pay the same order at once. The balance of 1000 would cover it five times, so a lack
// of money cannot hide a double payment; only the state of the order can stop the others.
TEST_F(PaymentServiceTest, AnOrderIsPaidOnceHoweverOftenItIsPaid) {
  const std::string number = place(user(kBuyer), kKeysGoods, 2);  // 190
  constexpr int kPayers = 6;
  std::atomic<int> succeeded{0};
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed.
  std::vector<std::string> refusals(kPayers);
  std::vector<std::thread> payers;
  for (int i = 0; i < kPayers; ++i)
    payers.emplace_back([&, i] {
      Result<Done> paid = payments.pay(user(kBuyer), number, kPayBalance);
      if (paid) ++succeeded;
      else refusals[i] = paid.failure().message;
    });
  for (auto& payer : payers) payer.join();

  EXPECT_EQ(succeeded.load(), 1);
  // The winner's slot stays empty and is skipped; the others must all name the order's state as
  // the reason.
  for (const auto& refusal : refusals)
    if (!refusal.empty()) EXPECT_EQ(refusal, "订单处于无法支付状态，请刷新页面");
  // One payment only: 1000 - 190 = 810, two of the five keys gone and one ledger row.
  EXPECT_EQ(balance(kBuyer), kStartBalance - 190);
  EXPECT_EQ(keys_left(kKeysGoods), 3);
  EXPECT_EQ(number_of_ledger_rows(), 1);
  // A gateway's late notification completes nothing again.
  const CompletionResult late = fulfilment.complete_paid_order(number);
  EXPECT_FALSE(late.ok);
  EXPECT_TRUE(late.already_completed);
  EXPECT_EQ(keys_left(kKeysGoods), 3);
}

}  // namespace
}  // namespace orvane
