/*
 * Closes one residual-card order in a single transaction, paying either its seller or its buyer.
 * settle_canka_order first claims the orders row by its status, then lets one of two helpers move
 * the money and write the ledger, and last saves the card and the order remarks. The helpers hand
 * their card and order changes back through the Json objects they are given, so these reach the
 * database only with the final updates. A failure travels up as false plus a logged message.
 */
#include "orders/card_settlement.h"

#include <cmath>
#include <optional>

#include "storage/database.h"
#include "storage/ledger.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {

namespace {

// Returns false so that a failing step can log, report and leave in one return statement.
bool settle_failure(std::string& message, std::string text) {
  log_error(text);
  message = std::move(text);
  return false;
}

// Credits the amount and returns the new balance, or nullopt.
std::optional<std::int64_t> credit_balance(Connection& conn, std::int64_t user_id, std::int64_t amount) {
  // COALESCE counts a balance that was never set as zero. RETURNING hands back the stored sum, so
  // the ledger line shows the balance this very credit produced.
  auto rows = conn.query("UPDATE user SET money = COALESCE(money, 0) + ? WHERE id=? RETURNING money",
                         {amount, user_id});
  // An id that matches no user is no SQL error but an empty result, and counts as a failed credit.
  if (!rows || rows->empty()) return std::nullopt;
  return json_to_int64((*rows)[0]["money"]);
}

bool settle_to_seller(Connection& conn, std::int64_t fee_percent, Json& card, Json& order, std::string& message) {
  const FeeSplit split = split_canka_price(int_of(card, "money"), fee_percent);
  const std::int64_t seller_id = int_of(card, "user_id");
  const std::string seller_name = text_of(card, "user_name");
  if (!conn.first_row("SELECT id FROM user WHERE id=?", {seller_id}))
    return settle_failure(message, format_text("【残卡】处理残卡订单未找到卖家信息 ID：{1}  用户名：{2}",
                                               {std::to_string(seller_id), seller_name}));
  auto balance = credit_balance(conn, seller_id, split.seller);
  if (!balance)
    return settle_failure(message, format_text("【残卡】卖家 ID：{1}  用户名：{2} 所得金额{3}元保存失败 {4}",
                                               {std::to_string(seller_id), seller_name,
                                                cents_to_yuan(split.seller), conn.last_error()}));
  if (!write_ledger(conn, seller_id, kLedgerIncome, split.seller, *balance, "手续费" + cents_to_yuan(split.fee) + "元"))
    return settle_failure(message, format_text("【残卡】卖家 ID：{1}  用户名：{2} 收入记账失败 {3}",
                                               {std::to_string(seller_id), seller_name, conn.last_error()}));
  card["status"] = kCardSettled;
  card["remarks"] = format_text("(冻结金额已结算，扣除手续费{1}元，到账{2}元)",
                                {cents_to_yuan(split.fee), cents_to_yuan(split.seller)});
  order["remarks"] = "（超过24小时，付款金额已到卖家账户）" + text_of(order, "remarks");
  return true;
}

// Money moves here only if the order was paid from a balance. Both branches set message on success
// too, telling whether a manual refund remains.
bool refund_to_buyer(Connection& conn, Json& card, Json& order, std::string& message) {
  card["status"] = kCardRefunded;
  // The remark below announces deletion after 24 hours; the same span from now is stored as
  // time_out.
  card["time_out"] = current_time() + kAfterSaleWindow;
  card["remarks"] = "(客服已同意顾客投诉，退款给买家，残卡24小时后将删除)" + text_of(card, "remarks");
  std::string note;
  // The refund goes to the account that paid the order.
  const std::int64_t buyer_id = int_of(order, "user_id");
  if (int_of(order, "pay_type") == kPayBalance && buyer_id > 0) {
    const std::string buyer_name = text_of(card, "user_name1");
    if (!conn.first_row("SELECT id FROM user WHERE id=?", {buyer_id}))
      return settle_failure(message, format_text("【残卡】处理残卡订单未找到买家信息 ID：{1}  用户名：{2}",
                                                 {std::to_string(buyer_id), buyer_name}));
    const std::int64_t amount = int_of(order, "money");
    auto balance = credit_balance(conn, buyer_id, amount);
    if (!balance)
      return settle_failure(message, format_text("【残卡】买家 ID：{1}  用户名：{2} 退款{3}元失败 {4}",
                                                 {std::to_string(buyer_id), buyer_name, cents_to_yuan(amount),
                                                  conn.last_error()}));
    if (!write_ledger(conn, buyer_id, kLedgerRefund, amount, *balance, "售后退款"))
      return settle_failure(message, format_text("【残卡】买家 ID：{1}  用户名：{2} 退款记账失败 {3}",
                                                 {std::to_string(buyer_id), buyer_name, conn.last_error()}));
    note = "（已经退回余额）";
    message = "（已经退回用户余额）";
  } else {
    note = "（客服已同意退款，请联系客服提供收款方式）";
    message = "（请联系买家，手动退款）";
  }
  order["remarks"] = note + text_of(order, "remarks");
  return true;
}

}  // namespace

// With a 10 % fee the share becomes slightly less than 0.9 in single precision, so 1000 cents give
// just under 900 and are cut to 899, leaving 101 as fee. A 25 % fee is held exactly: 750 and 250.
// Computing in double throughout, or rounding the product, would change payouts by a cent.
FeeSplit split_canka_price(std::int64_t price, std::int64_t fee_percent) {
  const double share = static_cast<double>(100 - fee_percent) / 100.0;
  const float kept = static_cast<float>(std::round(share * 100.0) / 100.0);
  FeeSplit split;
  split.seller = static_cast<std::int64_t>(static_cast<double>(kept) * static_cast<double>(price));
  // Taken as the remainder, so both parts add up to the price whatever the rounding did.
  split.fee = price - split.seller;
  return split;
}

// Exactly 86400 seconds after payment the window is still open; at 86401 it is closed.
bool after_sale_window_closed(std::int64_t time_pay, std::int64_t now) { return now - time_pay > kAfterSaleWindow; }

// order takes the new status before any check, so the return value alone tells whether the sale
// was closed. Another order type or a missing card returns false with message untouched.
bool settle_canka_order(Connection& conn, const ShopSettings& settings, Json& order, SettleMode mode,
                        std::string& message) {
  const int new_status = mode == SettleMode::Settle ? kCompleted : kRefunded;
  order["status"] = new_status;
  if (int_of(order, "type") != kResidualCardOrder) return false;
  auto card = conn.first_row("SELECT * FROM canka WHERE id=?", {int_of(order, "goods_id")});
  if (!card) return false;

  const std::string order_failed = format_text("【冻结订单】冻结订单结算失败，订单号：{1}", {text_of(order, "order_id")});
  // Claim, payment, ledger and remarks stand or fall together: each return before the commit below
  // leaves the transaction uncommitted.
  WriteTransaction scope(conn);
  if (!scope.ok()) return settle_failure(message, order_failed);
  // Only a frozen or disputed order is closed, so a repeated decision or a
  // job meeting a handler pays nothing twice.
  if (!conn.execute("UPDATE orders SET status=? WHERE id=? AND type=? AND status IN (?,?)",
                    {new_status, int_of(order, "id"), kResidualCardOrder, kFrozen, kRefundPending}) ||
      conn.changes() != 1)
    return settle_failure(message, order_failed);

  const bool moved = mode == SettleMode::Settle
                         ? settle_to_seller(conn, settings.integer("canka_poundage"), *card, order, message)
                         : refund_to_buyer(conn, *card, order, message);
  if (!moved) return false;
  // A settlement leaves time_out alone, so the value read above is written back unchanged.
  if (!conn.execute("UPDATE canka SET status=?, remarks=?, time_out=? WHERE id=?",
                    {int_of(*card, "status"), text_of(*card, "remarks"), int_of(*card, "time_out"),
                     int_of(*card, "id")}) ||
      conn.changes() != 1)
    return settle_failure(message, format_text("【残卡】残卡状态更新失败，需要更新为{1}",
                                               {std::to_string(int_of(*card, "status"))}));
  if (!conn.execute("UPDATE orders SET remarks=? WHERE id=?", {text_of(order, "remarks"), int_of(order, "id")}) ||
      !scope.commit())
    return settle_failure(message, order_failed);
  return true;
}

}  // namespace orvane
