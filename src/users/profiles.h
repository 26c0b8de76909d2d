#pragma once
#include <cstdint>

#include "util/json.h"

namespace orvane {

class RouteTable;

// The next-grade figures of /api/user/info for a user on
// grade_id with money_exp spent: adds "grade_next_name", "grade_next_money",
// "grade_next_up" and "grade_next_percentage" to data, from the grade cache.
void add_next_grade_figures(Json& data, std::int64_t grade_id, std::int64_t money_exp);

// /api/user/info, update, money, superior, /api/open/key, /api/open/key/res,
// /api/user/add, del, select.
void register_profile_routes(RouteTable& routes);

}  // namespace orvane
