#pragma once

namespace orvane {

class RouteTable;
struct Services;

// /api/robot/bind/get and the robot account routes /api/robot/wechat/*.
void register_robot_routes(RouteTable& routes, Services& services);

}  // namespace orvane
