#pragma once
#include <cstdint>

namespace orvane {

class RouteTable;
class Request;
class Response;

// Delivery types of goods (column goods.type).
enum class GoodsType : int {
  AutoKeys = 1,        // keys taken from the key stock; stock is counted
  FixedContent = 2,    // every buyer receives goods.keys
  ApiDocking = 3,      // goods.api_url is called at delivery
  CrossStock = 4,      // not offered yet
  ManualDelivery = 5,  // delivered by hand by the administrator
};

// The stock shown for goods that do not count stock.
constexpr std::int64_t kUncountedStock = 999;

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
