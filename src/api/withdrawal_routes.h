#pragma once

namespace orvane {

class RouteTable;
struct Services;

// Payout accounts, withdrawal requests and their handling.
void register_withdrawal_routes(RouteTable& routes, Services& services);

}  // namespace orvane
