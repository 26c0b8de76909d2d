#pragma once

namespace orvane {

class RouteTable;
struct Services;

// Orders: placing one (three paths), paying, the buyer's and the
// administrator's queries, manual delivery and after-sales.
void register_order_routes(RouteTable& routes, Services& services);

}  // namespace orvane
