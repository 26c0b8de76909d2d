#include "payments/gateway_poll.h"

#include "payments/payment_callbacks.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/statuses.h"
#include "util/clock.h"

namespace orvane {

void GatewayPoll::run(std::size_t limit) {
  if (running_.exchange(true)) return;
  auto rows = db_.query(
      "SELECT order_id FROM orders WHERE status=? AND time_out>? AND (pay_type IN (?,?) OR (pay_type>? AND pay_type<?)) "
      "ORDER BY time_out LIMIT ?",
      {kPaying, current_time(), kPayXunhupay, kPayAlipayF2F, kEpayBase, kEpayBase + 10000,
       static_cast<std::int64_t>(limit)});
  if (rows)
    for (const auto& row : *rows) callbacks_.confirm_by_query(text_of(row, "order_id"));
  running_ = false;
}

}  // namespace orvane
