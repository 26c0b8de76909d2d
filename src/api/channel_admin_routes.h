#pragma once

namespace orvane {

class RouteTable;
struct Services;

// /api/Kelpay/add, del, open, select; /api/Epay/add, del, open, select;
// /api/pay/select; /api/pay3/set, get.
void register_channel_admin_routes(RouteTable& routes, Services& services);

}  // namespace orvane
