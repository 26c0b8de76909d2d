#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "storage/order_limits.h"

namespace orvane {

// Rules of order creation (OrderService::create applies them).

// Units of one goods one buyer (user or client address) may hold in unpaid
// and paying orders together, across orders, unless the site setting
// "reserved_units_max" says otherwise: the goods' maximum per order, else this.
constexpr std::int64_t kReservedUnitsDefault = 10;
// Unpaid (state 1 or 2) visitor orders one client address may hold, unless
// the site setting "visitor_unpaid_max" (1 or more) says otherwise.
constexpr std::int64_t kVisitorUnpaidDefault = 5;
// Largest quantity of goods without a maximum whose stock is not counted,
// unless the site setting "order_nub_max" (1 or more) says otherwise.
constexpr std::int64_t kOrderQuantityDefault = 1000;
// Seconds an order waits for payment.
constexpr std::int64_t kOrderLifetime = 600;

// The amount of an order in cents: nub x price x factor, the factor rounded
// to whole percents, the product truncated to whole cents, all in 64-bit
// integers. 0 when the goods are free for the buyer; nullopt when the amount
// would overflow or is not positive.
std::optional<std::int64_t> order_money(std::int64_t nub, std::int64_t price, float factor, bool free);
// The discount percent of the order remarks: factor x 100 rounded to 2
// places, without trailing zeros ("95", "100", "87.5").
std::string discount_percent_text(float factor);

// The buyer's fields of API-docking and manual goods match the goods'
// comma-separated names: as many fields as names, every name present.
bool check_buyer_parameters(const std::string& goods_names, const std::string& submitted);

}  // namespace orvane
