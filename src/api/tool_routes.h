#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The QR image routes: "/api/tool/code" (PNG) and "/api/tool/code/mi" (BMP).
void register_tool_routes(RouteTable& routes, Services& services);

}  // namespace orvane
