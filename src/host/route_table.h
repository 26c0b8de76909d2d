#pragma once

namespace orvane {
class RouteTable;
// Registers every route family in the table's order, then the filters.
void register_all_routes(RouteTable& routes);
}  // namespace orvane
