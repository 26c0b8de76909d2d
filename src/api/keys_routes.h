#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The key stock and delivery record routes, in the route table's order.
void register_keys_routes(RouteTable& routes, Services& services);

}  // namespace orvane
