#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The gateways' notifications, the payer's return pages, code-pay
// completion, the payment probe and the unmatched payments list.
void register_payment_callback_routes(RouteTable& routes, Services& services);

}  // namespace orvane
