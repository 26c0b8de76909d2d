#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The administrator's refill-card stock, its export included.
void register_refill_card_routes(RouteTable& routes, Services& services);

}  // namespace orvane
