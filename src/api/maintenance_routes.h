#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The administrator's clean-ups of old ledger rows, orders, delivery records
// and log files.
void register_maintenance_routes(RouteTable& routes, Services& services);

}  // namespace orvane
