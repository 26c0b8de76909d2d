#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The owner's money tools: confirm paid, deliver again, settle unmatched
// payments, the action log.
void register_money_admin_routes(RouteTable& routes, Services& services);

}  // namespace orvane
