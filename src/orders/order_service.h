#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "users/caller.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class Fulfilment;
class GradeCache;
class ShopSettings;

// What a buyer (or visitor) asks to order; every other column of the order
// is set by the shop.
struct NewOrder {
  std::int64_t goods_id = 0;
  std::int64_t nub = 0;
  std::string info;           // a visitor's contact for the keys
  std::string api_parameter;  // the buyer's fields of docking and manual goods
};

// Orders as their buyers see them: placing one, the own list, one order, and
// deleting one.
class OrderService {
 public:
  OrderService(Database& db, const GradeCache& grades, const ShopSettings& settings, Fulfilment& fulfilment);

  // Places the order; the value is the order as its buyer sees it. Orders
  // free for the buyer's grade are delivered at once.
  Result<Json> create(const Caller& caller, const NewOrder& order);
  // What an order of nub units of the goods would charge this caller
  // ({"nub", "money"}), from the same rule the order uses: the page shows it.
  Result<Json> quote(const Caller& caller, std::int64_t goods_id, std::int64_t nub);
  // The caller's latest orders.
  Result<Done> mine(const Caller& caller);
  // One order with what its page shows: the buyer's view for its buyer (and
  // anyone for a visitor order), the whole row for the administrator.
  Result<Json> info(const Caller& caller, const std::string& order_number);
  // Deletes the caller's order (any order for the administrator), giving
  // reserved stock back.
  // A visitor order (user id 0) needs its order secret, and a paid one is
  // never deleted by a visitor; the administrator deletes any order.
  Result<Done> remove(const Caller& caller, const std::string& order_number, const std::string& order_secret = {});

 private:
  std::int64_t setting_or(const char* key, std::int64_t fallback) const;
  void drop_previous_unpaid_order(std::int64_t user_id, std::int64_t goods_id);
  void add_type_extras(Json& data, const Json& order, bool admin);
  std::optional<Json> row_by_id(const char* table, std::int64_t id);
  std::optional<Json> user_row(std::int64_t id);

  Database& db_;
  const GradeCache& grades_;
  const ShopSettings& settings_;
  Fulfilment& fulfilment_;
};

// An order as its buyer may see it: the goods' after-sale content only once
// the order is paid, and never where the order came from or its delivery
// bookkeeping.
Json buyer_view(Json order);
// True when secret is the one the visitor order was created with (the reply
// of its creation carried it as "order_secret"; only its digest is stored).
bool visitor_secret_matches(const Json& order, const std::string& secret);

}  // namespace orvane
