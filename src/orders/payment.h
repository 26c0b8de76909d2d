#pragma once
#include "storage/statuses.h"
#include <cstdint>
#include <string>

#include "util/json.h"

namespace orvane {

class RouteTable;


// The reply of a payment request.
struct PayReply {
  int code = 0;
  std::string message;
  Json data = Json::object();
};

// Pays the order params["order_id"] through channel params["type"] for the
// caller (0 for a visitor); domain is the site address the buyer used.
// Balance payments debit, deliver and record in one transaction.
PayReply pay_order(const Json& params, std::int64_t user_id, const std::string& domain);

// /api/order/pay.
void register_order_pay_routes(RouteTable& routes);

}  // namespace orvane
