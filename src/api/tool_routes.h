#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The QR image routes ("/api/tool/code" PNG, "/api/tool/code/mi" BMP), the
// Qiniu upload token, the reachability check "/api/tool/ok" and the tool
// list ("/api/pan/list", "/api/pan/select").
void register_tool_routes(RouteTable& routes, Services& services);

}  // namespace orvane
