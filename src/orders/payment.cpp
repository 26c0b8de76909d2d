#include "orders/payment.h"

#include "orders/fulfilment.h"
#include "orders/payment_channels.h"
#include "storage/database.h"
#include "storage/ledger.h"
#include "storage/records.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/text_format.h"

namespace orvane {

namespace {

constexpr const char* kNotPayable = "订单处于无法支付状态，请刷新页面";
constexpr const char* kDatabaseTrouble = "数据库异常，请联系管理员";

Failure stock_short(std::int64_t stock) {
  return fail(kInternal, format_text("手慢了，商品库存仅剩{1}，请重新下单", {std::to_string(stock)}));
}

}  // namespace

// The debit, its ledger row, the stock reservation and the completion share
// one write transaction: whatever fails, the buyer keeps the money and the
// order stays payable.
Result<Done> PaymentService::pay_from_balance(Json& order, std::int64_t user_id) {
  order["pay_name"] = "余额";
  if (int_of(order, "type") == kTopUpOrder) return fail(kInternal, "无法使用余额充值余额");
  const std::int64_t money = int_of(order, "money");
  // Nothing is free but goods the buyer's grade made free.
  if (money <= 0 && int_of(order, "type") != kGoodsOrder) return fail(kInvalid, "订单金额错误，无法支付");
  AfterCommit after_commit;
  // Stays a database failure unless the job runs to its end (it may throw).
  Result<Done> result = fail(kInternal, kDatabaseTrouble);
  auto undo = [&result](Failure refused) {
    result = std::move(refused);
    return false;
  };
  // Runs on the writer thread; a refusal undoes everything the job did.
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    after_commit.clear();
    // The state seen before the queue may be stale: the claim tells the
    // state the order really was in.
    const std::int64_t claimed_from = claim_payable_order(conn, int_of(order, "id"));
    if (claimed_from == 0) {
      if (!conn.first_row("SELECT id FROM orders WHERE id=?", {int_of(order, "id")}))
        return undo(fail(1066, "未找到订单"));
      return undo(fail(kInvalid, kNotPayable));
    }
    order["status"] = claimed_from;

    auto debited = conn.query("UPDATE user SET money = money - ?1 WHERE id=?2 AND money >= ?1 RETURNING money",
                              {money, user_id});
    if (!debited) return undo(fail(1067, "购买失败，原因：" + conn.last_error()));
    if (debited->empty()) {
      auto user = conn.first_row("SELECT money FROM user WHERE id=?", {user_id});
      if (!user) return undo(fail(kInternal, "未找到用户"));
      return undo(fail(1067, "余额不足支付失败,当前余额：" + cents_to_yuan(int_of(*user, "money")) + "元"));
    }
    // The debit stands only with its ledger row.
    if (!write_ledger(conn, user_id, kLedgerSpend, -money, int_of((*debited)[0], "money"),
                      "购买" + text_of(order, "goods_name")))
      return undo(fail(kInternal, kDatabaseTrouble));

    std::int64_t stock_left = 0;
    if (!reserve_order_stock(conn, order, stock_left)) return undo(stock_short(stock_left));
    int code = 0;
    std::string message;
    if (!fulfilment_.complete_by_type(conn, order, {}, code, message, &after_commit))
      return undo(fail(kInternal, "支付失败" + message));
    result = Done{"订单支付成功！"};
    return true;
  });
  if (outcome == WriteOutcome::Failed) return fail(kInternal, kDatabaseTrouble);
  if (outcome == WriteOutcome::Committed)
    for (auto& work : after_commit) work();
  return result;
}

Result<Done> PaymentService::pay(const Caller& caller, const std::string& order_number, int channel) {
  const std::int64_t user_id = caller.user_id;
  if (order_number.empty()) return fail(kInvalid, "请输入要查询的订单号");
  if (user_id == 0 && channel == kPayBalance) return fail(kInvalid, "游客无法使用余额支付，请使用其他支付方式");

  auto found = db_.first_row("SELECT * FROM orders WHERE order_id=?", {order_number});
  if (!found) return fail(1066, "未找到订单");
  Json& order = *found;
  order["pay_type"] = channel;
  if (user_id > 0 && user_id != int_of(order, "user_id")) return fail(kInvalid, "支付失败，下单用户与付款用户不符");
  const std::int64_t status = int_of(order, "status");
  if (status != kAwaitingPayment && status != kPaying) return fail(kInvalid, kNotPayable);
  if (int_of(order, "time_out") <= current_time()) return fail(kInvalid, "订单已过期，请重新下单");
  if (int_of(order, "type") == kGoodsOrder) {
    auto goods = db_.first_row("SELECT type, stock FROM goods WHERE id=?", {int_of(order, "goods_id")});
    if (!goods) return fail(kInternal, "未找到您要购买的商品");
    if (int_of(*goods, "type") == static_cast<int>(GoodsType::AutoKeys) && status == kAwaitingPayment &&
        int_of(*goods, "stock") < int_of(order, "nub"))
      return stock_short(int_of(*goods, "stock"));
  }
  if (channel == kPayBalance) return pay_from_balance(order, user_id);
  return channels_.start(order, channel, caller.site);
}

}  // namespace orvane
