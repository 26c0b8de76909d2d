#pragma once
// Money as gateways write it: yuan text. Inside the shop money is cents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Cents as yuan with at most two decimals and no trailing zeros: 2850 →
// "28.5", 3000 → "30", 50 → "0.5", 1 → "0.01".
std::string gateway_amount(std::int64_t cents);

// Yuan text to cents, exactly: "0.29" → 29, "10" → 1000, "1.00" → 100.
// Anything else (more than two decimals, signs, blanks, garbage, "") is
// refused.
std::optional<std::int64_t> parse_yuan_cents(std::string_view text);

}  // namespace orvane
