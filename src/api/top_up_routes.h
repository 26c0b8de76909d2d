#pragma once

namespace orvane {

class RouteTable;
struct Services;

// Balance top-up through a channel or a refill card.
void register_top_up_routes(RouteTable& routes, Services& services);

}  // namespace orvane
