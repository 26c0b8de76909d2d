#pragma once

namespace orvane {

class RouteTable;
struct Services;

// Uploads into the site's file folder and their deletion: "/api/file/upload",
// "/api/file/del".
void register_file_routes(RouteTable& routes, Services& services);

}  // namespace orvane
