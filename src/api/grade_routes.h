#pragma once

namespace orvane {

class RouteTable;
struct Services;

// /api/grade/add, del, select, list, buy, goodsfree.
void register_grade_routes(RouteTable& routes, Services& services);

}  // namespace orvane
