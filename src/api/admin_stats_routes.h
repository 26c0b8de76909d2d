#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The admin dashboard: today's figures, the daily statistics chart and the
// maker's change log.
void register_admin_stats_routes(RouteTable& routes, Services& services);

}  // namespace orvane
