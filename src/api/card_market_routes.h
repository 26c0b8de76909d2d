#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The residual-card market: listing, editing, taking down, searching and
// ordering single cards.
void register_card_market_routes(RouteTable& routes, Services& services);

}  // namespace orvane
