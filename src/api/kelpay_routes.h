#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The code-pay phone client's routes (/api/Kelpay/*) and its bind address.
void register_kelpay_routes(RouteTable& routes, Services& services);

}  // namespace orvane
