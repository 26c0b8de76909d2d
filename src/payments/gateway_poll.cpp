/*
 * Settles orders in status kPaying by asking their gateways in two passes, unexpired orders first
 * and then expired ones, each taking at most limit orders, earliest time_out first.
 */
#include "payments/gateway_poll.h"

#include "payments/payment_callbacks.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/statuses.h"
#include "util/clock.h"

namespace orvane {

void GatewayPoll::run(std::size_t limit) {
  // exchange sets the flag and returns its old value in one step, so of two simultaneous callers
  // just one goes on.
  if (running_.exchange(true)) return;
  auto rows = db_.query(
      "SELECT order_id FROM orders WHERE status=? AND time_out>? AND (pay_type IN (?,?) OR (pay_type>? AND pay_type<?)) "
      "ORDER BY time_out LIMIT ?",
      {kPaying, current_time(), kPayXunhupay, kPayAlipayF2F, kEpayBase, kEpayBase + 10000,
       static_cast<std::int64_t>(limit)});
  if (rows)
    for (const auto& row : *rows) callbacks_.confirm_by_query(text_of(row, "order_id"));
  // Expired: one last question, then closed, never deleted.
  const std::int64_t now = current_time();
  auto expired = db_.query("SELECT order_id, time_out FROM orders WHERE status=? AND time_out<=? ORDER BY time_out LIMIT ?",
                           {kPaying, now, static_cast<std::int64_t>(limit)});
  // The flag turns true only after more than 600 seconds: with time_out 1000 it is false at now
  // 1600 and true at 1601.
  if (expired)
    for (const auto& row : *expired)
      callbacks_.close_after_last_query(text_of(row, "order_id"), int_of(row, "time_out") < now - kUnknownAnswerPatience);
  running_ = false;
}

}  // namespace orvane
