#pragma once
// Closing residual-card sales: a frozen sale is settled to its seller once
// the after-sale window has passed, or decided by the administrator when the
// buyer complained.
#include <cstdint>
#include <string>

#include "storage/statuses.h"
#include "util/json.h"

namespace orvane {

class Connection;
class ShopSettings;


// A frozen residual-card sale can be disputed this long after payment.
constexpr std::int64_t kAfterSaleWindow = 86400;

enum class SettleMode : int { Refund = 0, Settle = 1 };

// Closes a frozen (4) or disputed (5) residual-card order: settle credits the
// seller the price minus the fee (setting "canka_poundage"), refund returns a
// balance payment to the buyer. Runs on the caller's connection, all or
// nothing, and only once per order: a second call finds the order already
// closed and changes nothing. order holds the full orders row; its status and
// remarks are updated.
bool settle_canka_order(Connection& conn, const ShopSettings& settings, Json& order, SettleMode mode,
                        std::string& message);

// Pure rules, shared with the tests.
struct FeeSplit {
  std::int64_t seller = 0;
  std::int64_t fee = 0;
};
// The kept share is rounded to two decimals and held in single precision, so
// a 5 % fee on 1000 cents gives the seller 949 and 51 as fee.
FeeSplit split_canka_price(std::int64_t price, std::int64_t fee_percent);
// True once the after-sale window has closed (strictly more than a day).
bool after_sale_window_closed(std::int64_t time_pay, std::int64_t now);

}  // namespace orvane
