#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The goods and category routes, in the route table's order.
void register_goods_routes(RouteTable& routes, Services& services);

}  // namespace orvane
