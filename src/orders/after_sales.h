#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "storage/list_query.h"
#include "users/caller.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class ShopSettings;

// Which complaints the administrator lists: an order number (part of one)
// alone, else the pending complaints in a time window.
struct ComplaintFilter {
  std::string order_number;
  std::optional<std::int64_t> time_max;
  std::optional<std::int64_t> time_min;
};

// The buyer's complaint on a frozen residual-card sale, and the
// administrator's list of complaints and decision.
class AfterSales {
 public:
  AfterSales(Database& db, const ShopSettings& settings) : db_(db), settings_(settings) {}

  // A visitor's order needs the order secret of its creation.
  Result<Done> complain(const Caller& caller, const std::string& order_number, const std::string& order_secret = {});
  Result<Json> complaints(const ComplaintFilter& filter, const Page& page);
  // upheld: the buyer is refunded; otherwise the sale is settled to the seller.
  Result<Done> decide(std::int64_t order_row_id, bool upheld);

 private:
  Database& db_;
  const ShopSettings& settings_;
};

}  // namespace orvane
