#pragma once

namespace orvane {

class RouteTable;
struct Services;

// Every account route (QQ login included), plus /api/user/resetpwd.
void register_account_routes(RouteTable& routes, Services& services);

}  // namespace orvane
