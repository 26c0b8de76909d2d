#pragma once
#include <optional>
#include <string>

#include "util/json.h"

namespace orvane {

class RouteTable;
class Request;
class Response;

// Order queries, after-sales and manual delivery, in the route table's order.
void register_order_query_routes(RouteTable& routes);

// An order as its buyer may see it: the goods' after-sale content only once
// the order is paid, and never where the order came from or its delivery
// bookkeeping.
Json buyer_view(Json order);

// The orders row with this order number.
std::optional<Json> find_order_by_number(const std::string& order_number);

bool order_me(Request& request, Response& response);
bool order_info(Request& request, Response& response);
bool order_del(Request& request, Response& response);
bool order_select(Request& request, Response& response);
bool order_update(Request& request, Response& response);
bool order_noauto_select(Request& request, Response& response);
bool order_edit(Request& request, Response& response);

// The manual-delivery work list shape: buyer fields of api_parameter become
// columns and members of each row.
Json noauto_columns(const Json& first_row);
Json noauto_row(Json row);

}  // namespace orvane
