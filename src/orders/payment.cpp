#include "orders/payment.h"

#include "catalogue/goods.h"
#include "host/app.h"
#include "orders/fulfilment.h"
#include "orders/payments/channels.h"
#include "util/clock.h"
#include "storage/database.h"
#include "storage/json_store.h"
#include "storage/ledger.h"
#include "storage/records.h"
#include "util/log.h"
#include "util/text.h"
#include "api/reply.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

namespace {

constexpr const char* kNotPayable = "订单处于无法支付状态，请刷新页面";
constexpr const char* kDatabaseTrouble = "数据库异常，请联系管理员";

PayReply refusal(int code, std::string message) { return {code, std::move(message), Json::object()}; }

PayReply stock_short(std::int64_t stock) {
  return refusal(kInternal, format_text("手慢了，商品库存仅剩{1}，请重新下单", {std::to_string(stock)}));
}

// The debit, its ledger row, the stock reservation and the completion share
// one write transaction: whatever fails, the buyer keeps the money and the
// order stays payable.
PayReply pay_from_balance(Json& order, std::int64_t user_id) {
  order["pay_name"] = "余额";
  if (int_of(order, "type") == kTopUpOrder) return refusal(kInternal, "无法使用余额充值余额");
  const std::int64_t money = int_of(order, "money");
  AfterCommit after_commit;
  // Stays a database failure unless the job runs to its end (it may throw).
  PayReply result = refusal(kInternal, kDatabaseTrouble);
  auto undo = [&result](PayReply refused) {
    result = std::move(refused);
    return false;
  };
  // Runs on the writer thread; a refusal undoes everything the job did.
  const WriteOutcome outcome = app().db.write([&](Connection& conn) {
    after_commit.clear();
    // The state seen before the queue may be stale: the claim tells the
    // state the order really was in.
    const std::int64_t claimed_from = claim_payable_order(conn, int_of(order, "id"));
    if (claimed_from == 0) {
      if (!conn.first_row("SELECT id FROM orders WHERE id=?", {int_of(order, "id")}))
        return undo(refusal(1066, "未找到订单"));
      return undo(refusal(kInvalid, kNotPayable));
    }
    order["status"] = claimed_from;

    auto debited = conn.query("UPDATE user SET money = money - ?1 WHERE id=?2 AND money >= ?1 RETURNING money",
                              {money, user_id});
    if (!debited) return undo(refusal(1067, "购买失败，原因：" + conn.last_error()));
    if (debited->empty()) {
      auto user = conn.first_row("SELECT money FROM user WHERE id=?", {user_id});
      if (!user) return undo(refusal(kInternal, "未找到用户"));
      return undo(refusal(1067, "余额不足支付失败,当前余额：" + cents_to_yuan(int_of(*user, "money")) + "元"));
    }
    // The debit stands only with its ledger row.
    if (!write_ledger(conn, user_id, kLedgerSpend, -money, int_of((*debited)[0], "money"),
                      "购买" + text_of(order, "goods_name")))
      return undo(refusal(kInternal, kDatabaseTrouble));

    std::int64_t stock_left = 0;
    if (!reserve_order_stock(conn, order, stock_left)) return undo(stock_short(stock_left));
    int code = 0;
    std::string message;
    if (!complete_by_type(conn, order, {}, code, message, &after_commit))
      return undo(refusal(kInternal, "支付失败" + message));
    result = {kOk, "订单支付成功！", Json::object()};
    return true;
  });
  if (outcome == WriteOutcome::Failed) return refusal(kInternal, kDatabaseTrouble);
  if (outcome == WriteOutcome::Committed)
    for (auto& work : after_commit) work();
  return result;
}

}  // namespace

PayReply pay_order(const Json& params, std::int64_t user_id, const std::string& domain) {
  const std::string order_number = params.contains("order_id") ? json_text(params["order_id"]) : std::string();
  const int channel = params.contains("type") ? static_cast<int>(json_to_int64(params["type"])) : 0;
  if (order_number.empty()) return refusal(kInvalid, "请输入要查询的订单号");
  if (user_id == 0 && channel == kPayBalance) return refusal(kInvalid, "游客无法使用余额支付，请使用其他支付方式");

  auto found = app().db.first_row("SELECT * FROM orders WHERE order_id=?", {order_number});
  if (!found) return refusal(1066, "未找到订单");
  Json& order = *found;
  order["pay_type"] = channel;
  if (user_id > 0 && user_id != int_of(order, "user_id")) return refusal(kInvalid, "支付失败，下单用户与付款用户不符");
  const std::int64_t status = int_of(order, "status");
  if (status != kAwaitingPayment && status != kPaying) return refusal(kInvalid, kNotPayable);
  if (int_of(order, "time_out") <= current_time()) return refusal(kInvalid, "订单已过期，请重新下单");
  if (int_of(order, "type") == kGoodsOrder) {
    auto goods = app().db.first_row("SELECT type, stock FROM goods WHERE id=?", {int_of(order, "goods_id")});
    if (!goods) return refusal(kInternal, "未找到您要购买的商品");
    if (int_of(*goods, "type") == static_cast<int>(GoodsType::AutoKeys) && status == kAwaitingPayment &&
        int_of(*goods, "stock") < int_of(order, "nub"))
      return stock_short(int_of(*goods, "stock"));
  }
  if (channel == kPayBalance) return pay_from_balance(order, user_id);
  return start_channel_payment(order, channel, domain);
}

void register_order_pay_routes(RouteTable& routes) {
  routes.add(
      "/api/order/pay",
      [](Request& request, Response& response) {
        PayReply result = pay_order(request.params, request.attr_int("UserId"), request.attr_text("domain"));
        return reply(response, result.message, result.code, result.data);
      },
      {"login"});
}

}  // namespace orvane
