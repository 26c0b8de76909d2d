#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The site settings (/api/info/*) and the maker's announcements (/api/admin/*).
void register_settings_routes(RouteTable& routes, Services& services);

}  // namespace orvane
