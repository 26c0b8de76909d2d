#pragma once

namespace orvane {

class RouteTable;
struct Services;

// /api/user/info, update, money, superior, add, del, select, /api/open/key,
// /api/open/key/res.
void register_profile_routes(RouteTable& routes, Services& services);

}  // namespace orvane
