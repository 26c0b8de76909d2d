#pragma once
namespace orvane {

class RouteTable;
struct Services;

// "/" and "^/admin".
void register_site_routes(RouteTable& routes, Services& services);

}  // namespace orvane
