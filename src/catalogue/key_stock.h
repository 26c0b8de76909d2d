#pragma once
#include <cstdint>
#include <string>

#include "util/json.h"

namespace orvane {

class Connection;

// Result of a stock change: code 0 with the new stock, or code 2000.
struct StockChange {
  int code = 0;
  std::string message;
  std::int64_t stock = 0;
};

// Keys taken out of stock for a delivery: the removed keys rows as
// {"id","goods_id","keys","time"} objects.
struct TakenKeys {
  bool ok = false;
  int code = 0;
  std::string message;
  Json keys = Json::array();
};

// Sets the stock of automatic-key goods to its keys minus the quantities held
// by unexpired paying orders (never below 0), inside a write job. Empty text
// on success, else the reason.
std::string recount_stock(Connection& conn, std::int64_t goods_id);
// The stock held by orders being paid through an outside channel (state 2,
// expired or not: they hold it until they complete or close).
std::int64_t reserved_stock(Connection& conn, std::int64_t goods_id);

// Adds delta to the stock in one statement, so concurrent orders cannot lose
// an update; the stock never falls below 0.
StockChange adjust_stock(Connection& conn, std::int64_t goods_id, std::int64_t delta);

// Takes quantity keys of the goods inside a write job: selected and deleted
// in its transaction, so two deliveries never share a key. A take that cannot
// get the whole quantity changes nothing and undoes only its own part.
TakenKeys take_keys(Connection& conn, std::int64_t goods_id, std::int64_t quantity);

// One keys_order row per delivered order.
bool write_delivery_record(Connection& conn, const Json& keys, std::int64_t user_id, const std::string& user_name,
                           const std::string& user_info, std::int64_t goods_id, const std::string& goods_name,
                           const std::string& order_id);

}  // namespace orvane
