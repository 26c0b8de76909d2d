#pragma once
#include <cstdint>
#include <string>

namespace orvane {

class RouteTable;
class Request;
class Response;

// Most unpaid (state 1) orders one buyer may hold when ordering again.
constexpr std::int64_t kMaxUnpaidOrders = 6;
// Seconds an order waits for payment.
constexpr std::int64_t kOrderLifetime = 600;

// The amount of an order in cents: nub x price x factor, the factor rounded
// to 2 places after widening, the product rounded to 2 places and truncated;
// at least 1 cent unless the goods are free for the buyer.
std::int64_t order_money(std::int64_t nub, std::int64_t price, float factor, bool free);
// The discount percent of the order remarks: factor x 100 rounded to 2
// places, without trailing zeros ("95", "100", "87.5").
std::string discount_percent_text(float factor);

// The buyer's fields of API-docking and manual goods match the goods'
// comma-separated names: as many fields as names, every name present.
bool check_buyer_parameters(const std::string& goods_names, const std::string& submitted);

// Deletes the buyer's earlier unpaid order of the same goods (one per call),
// giving reserved stock back when it was paying.
void drop_previous_unpaid_order(std::int64_t user_id, std::int64_t goods_id);

// /api/goods/buy, /api/order/add, /api/order/buy.
bool create_order(Request& request, Response& response);
void register_order_create_routes(RouteTable& routes);

}  // namespace orvane
