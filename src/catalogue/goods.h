#pragma once
#include "storage/statuses.h"
#include <cstdint>

namespace orvane {

class RouteTable;
class Request;
class Response;



// The goods and category routes, in the route table's order.
void register_goods_routes(RouteTable& routes);

bool goods_add(Request& request, Response& response);
bool goods_del(Request& request, Response& response);
bool goods_del_many(Request& request, Response& response);
bool goods_select(Request& request, Response& response);
bool goods_find(Request& request, Response& response);
bool goods_info(Request& request, Response& response);
bool goods_info_front(Request& request, Response& response);
bool goods_sold_out(Request& request, Response& response);
bool goods_news(Request& request, Response& response);
bool list_goods_by_type(Request& request, Response& response);

}  // namespace orvane
