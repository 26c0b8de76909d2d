#pragma once

namespace orvane {

class RouteTable;
struct Services;

// Sub-sites: opening and editing one's own, the administrator's list.
void register_sub_site_routes(RouteTable& routes, Services& services);

}  // namespace orvane
