#include "orders/after_sales.h"

#include <exception>
#include <string>
#include <vector>

#include "catalogue/listing.h"
#include "host/app.h"
#include "orders/fulfilment.h"
#include "orders/order_queries.h"
#include "util/clock.h"
#include "storage/records.h"
#include "tasks/jobs.h"
#include "api/reply.h"
#include "web/request.h"
#include "web/response.h"

namespace orvane {

namespace {

constexpr int kCardDisputed = 4;

// Why the order's state refuses a complaint; empty when it is frozen.
std::string state_refusal(std::int64_t status) {
  switch (status) {
    case kFrozen: return {};
    case kRefundPending: return "已经申请售后，请耐心等待，您可以主动联系客服跟进售后进度";
    case kCompleted: return "订单已经完成，无法处理售后情况，请联系管理员";
    case kRefunded: return "售后已处理完成，如有疑问请联系客服";
    default: return "当前状态无法申请售后";
  }
}

}  // namespace

bool order_refund(Request& request, Response& response) {
  auto order = find_order_by_number(request.param("order_id"));
  if (!order) return reply(response, "未找到要申请售后的订单", kInternal);
  if (auto refusal = state_refusal(int_of(*order, "status")); !refusal.empty())
    return reply(response, refusal, kInternal);
  if (int_of(*order, "type") != kResidualCardOrder) return reply(response, "当前订单无法申请售后请求", kInternal);
  if (int_of(*order, "user_id") != request.attr_int("UserId")) return reply(response, "订单不属于你哦", kInternal);
  if (after_sale_window_closed(int_of(*order, "time_pay"), current_time()))
    return reply(response, "订单已超过24小时，无法申请售后", kInternal);
  const std::int64_t card_id = int_of(*order, "goods_id");
  if (!app().db.first_row("SELECT id FROM canka WHERE id=?", {card_id}))
    return reply(response, "未找到订单中出售的商品", kInternal);

  constexpr const char* kFailed = "申请售后失败，数据库错误";
  try {
    auto conn = app().db.acquire();
    WriteTransaction transaction(*conn);
    if (!transaction.ok()) return reply(response, kFailed, kInternal);
    // Only a still-frozen order moves, so a settlement that ran meanwhile wins.
    if (!conn->execute("UPDATE orders SET status=? WHERE id=? AND status=?",
                       {kRefundPending, int_of(*order, "id"), kFrozen}))
      return reply(response, kFailed, kInternal);
    if (conn->changes() != 1) return reply(response, "当前状态无法申请售后", kInternal);
    if (!conn->execute("UPDATE canka SET status=? WHERE id=?", {kCardDisputed, card_id}) || conn->changes() != 1 ||
        !transaction.commit())
      return reply(response, kFailed, kInternal);
  } catch (const std::exception&) {
    return reply(response, kFailed, kInternal);
  }
  return reply(response, "申请售后成功，请耐心等待，您可以主动联系客服跟进售后进度", kOk);
}

bool order_refund_list(Request& request, Response& response) {
  std::vector<std::string> conditions;
  SqlParams params;
  if (const auto number = request.param("order_id"); !number.empty()) {
    conditions.push_back(like_condition("order_id"));
    params.emplace_back(like_value(number));
  } else {
    add_number_filters(request, {{"time_max", "time_new<=?"}, {"time_min", "time_new>=?"}}, conditions, params);
    conditions.emplace_back("status=?");
    params.emplace_back(kRefundPending);
  }
  const std::string sql = "SELECT * FROM orders WHERE " + join_conditions(conditions) + " ORDER BY id DESC";
  auto page = app().db.paged_query(sql, params, request.long_param("page"), request.long_param("limit"));
  if (!page) return reply(response, "获取失败，数据库错误请联系管理员", kInternal);
  return reply(response, "获取成功", kOk, *page);
}

bool order_handle(Request& request, Response& response) {
  const bool upheld = request.bool_param("allow");
  const std::int64_t id = request.long_param("id");
  if (id <= 0) return reply(response, "审核id错误", kInvalid);
  auto order = app().db.first_row("SELECT * FROM orders WHERE id=?", {id});
  if (!order) return reply(response, "未找到要处理售后的订单", kInternal);
  std::string message;
  bool settled = false;
  try {
    auto conn = app().db.acquire();
    settled = settle_canka_order(*conn, *order, upheld ? SettleMode::Refund : SettleMode::Settle, message);
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (!settled) return reply(response, "处理订单失败" + message, kInternal);
  return reply(response, "处理售后成功" + message, kOk);
}

}  // namespace orvane
