#pragma once

namespace orvane {

class RouteTable;
struct Services;

// Slides, news, content pages and the navigation menu.
void register_content_routes(RouteTable& routes, Services& services);

}  // namespace orvane
