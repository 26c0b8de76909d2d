#pragma once
#include <string>

namespace orvane {
class RouteTable;
struct Services;
enum class KitRefusal;
// The shop's replies to requests the HTTP kit refuses itself.
std::string shop_refusal_body(KitRefusal refusal);
// Registers every route family in the table's order, then the filters.
void register_all_routes(RouteTable& routes, Services& services);
}  // namespace orvane
