#pragma once
#include <string>

#include "util/json.h"

namespace orvane {

class RouteTable;
class Request;
class Response;

// The key stock and delivery record routes, in the route table's order.
void register_keys_routes(RouteTable& routes);

bool keys_add(Request& request, Response& response);
bool keys_del(Request& request, Response& response);
bool keys_select(Request& request, Response& response);
bool keys_derive(Request& request, Response& response);
bool keys_order_select(Request& request, Response& response);

// Export bodies (UTF-8; the route converts them to GBK).
std::string keys_as_csv(const Json& rows);
std::string keys_as_text(const Json& rows, const std::string& exported_at);

}  // namespace orvane
