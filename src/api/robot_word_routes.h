#pragma once

namespace orvane {

class RouteTable;
struct Services;

// The robot's keyword replies: the table the back end edits and the lookup
// the robot asks.
void register_robot_word_routes(RouteTable& routes, Services& services);

}  // namespace orvane
