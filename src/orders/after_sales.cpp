/*
 * Lets the buyer of a residual card dispute a paid order and lets an administrator settle the
 * dispute. A complaint moves the order from frozen to refund pending and marks its card disputed
 * in one write. The pending orders form the administrator's list, and a decision passes the order
 * to settle_canka_order, which refunds or settles it.
 */
#include "orders/after_sales.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "orders/card_settlement.h"
#include "orders/order_service.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/statuses.h"
#include "util/clock.h"

namespace orvane {

namespace {

// Why the order's state refuses a complaint; empty when it is frozen.
std::string state_refusal(std::int64_t status) {
  // Frozen is the only state that allows a complaint; the others differ just in the message shown.
  switch (status) {
    case kFrozen: return {};
    case kRefundPending: return "已经申请售后，请耐心等待，您可以主动联系客服跟进售后进度";
    case kCompleted: return "订单已经完成，无法处理售后情况，请联系管理员";
    case kRefunded: return "售后已处理完成，如有疑问请联系客服";
    default: return "当前状态无法申请售后";
  }
}

}  // namespace

Result<Done> AfterSales::complain(const Caller& caller, const std::string& order_number,
                                  const std::string& order_secret) {
  auto order = db_.first_row("SELECT * FROM orders WHERE order_id=?", {order_number});
  if (!order) return fail(kInternal, "未找到要申请售后的订单");
  if (int_of(*order, "user_id") == 0 && !visitor_secret_matches(*order, order_secret))
    return fail(kInternal, "订单不属于你哦");
  if (auto refusal = state_refusal(int_of(*order, "status")); !refusal.empty()) return fail(kInternal, refusal);
  if (int_of(*order, "type") != kResidualCardOrder) return fail(kInternal, "当前订单无法申请售后请求");
  // A visitor order holds user id 0, so even the right secret doesn't open it to a caller with
  // another id.
  if (int_of(*order, "user_id") != caller.user_id) return fail(kInternal, "订单不属于你哦");
  // The window is counted from payment, not from when the order was created.
  if (after_sale_window_closed(int_of(*order, "time_pay"), current_time()))
    return fail(kInternal, "订单已超过24小时，无法申请售后");
  const std::int64_t card_id = int_of(*order, "goods_id");
  // Checked up front so that a vanished card gets its own message; in the write it would look like
  // a database error.
  if (!db_.first_row("SELECT id FROM canka WHERE id=?", {card_id})) return fail(kInternal, "未找到订单中出售的商品");

  // Tells an order that left the frozen state meanwhile from a failed write, since both end with
  // false.
  bool still_frozen = true;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // Only a still-frozen order moves, so a settlement that ran meanwhile wins.
    if (!conn.execute("UPDATE orders SET status=? WHERE id=? AND status=?",
                      {kRefundPending, int_of(*order, "id"), kFrozen}))
      return false;
    if (conn.changes() != 1) {
      still_frozen = false;
      return false;
    }
    // The card must change as well, otherwise the write returns false and the order's new status
    // is not kept.
    return conn.execute("UPDATE canka SET status=? WHERE id=?", {kCardDisputed, card_id}) && conn.changes() == 1;
  });
  if (!still_frozen) return fail(kInternal, "当前状态无法申请售后");
  if (outcome != WriteOutcome::Committed) return fail(kInternal, "申请售后失败，数据库错误");
  return Done{"申请售后成功，请耐心等待，您可以主动联系客服跟进售后进度"};
}

Result<Json> AfterSales::complaints(const ComplaintFilter& filter, const Page& page) {
  std::vector<std::string> conditions;
  SqlParams params;
  // Searching by order number ignores the time bounds and the status, so it also finds orders that
  // are not in dispute.
  if (!filter.order_number.empty()) {
    conditions.push_back(like_condition("order_id"));
    params.emplace_back(like_value(filter.order_number));
  } else {
    add_number_filter(filter.time_max, "time_new<=?", conditions, params);
    add_number_filter(filter.time_min, "time_new>=?", conditions, params);
    conditions.emplace_back("status=?");
    params.emplace_back(kRefundPending);
  }
  // Either branch adds at least one condition, so WHERE is never left empty.
  const std::string sql = "SELECT * FROM orders WHERE " + join_conditions(conditions) + " ORDER BY id DESC";
  auto rows = db_.paged_query(sql, params, page.page, page.limit);
  if (!rows) return fail(kInternal, "获取失败，数据库错误请联系管理员");
  return std::move(*rows);
}

Result<Done> AfterSales::decide(std::int64_t order_row_id, bool upheld) {
  if (order_row_id <= 0) return fail(kInvalid, "审核id错误");
  auto order = db_.first_row("SELECT * FROM orders WHERE id=?", {order_row_id});
  if (!order) return fail(kInternal, "未找到要处理售后的订单");
  std::string message;
  bool settled = false;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // The text is appended to the final reply, so each run has to start with it empty.
    message.clear();
    settled = settle_canka_order(conn, settings_, *order, upheld ? SettleMode::Refund : SettleMode::Settle, message);
    return settled;
  });
  // Settlement can succeed and the commit still fail. Its message would then describe changes that
  // were not kept, so it is replaced.
  if (settled && outcome != WriteOutcome::Committed) {
    settled = false;
    message = "，数据库错误";
  }
  if (!settled) return fail(kInternal, "处理订单失败" + message);
  return Done{"处理售后成功" + message};
}

}  // namespace orvane
