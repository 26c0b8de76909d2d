/*
 * Converts between cents and yuan text using integers alone, so no amount is changed by
 * floating-point rounding.
 */
#include "payments/money_text.h"

#include "util/text_format.h"

namespace orvane {

std::string gateway_amount(std::int64_t cents) { return cents_to_yuan(cents); }

std::optional<std::int64_t> parse_yuan_cents(std::string_view text) {
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Thirteen digits of yuan become at most fifteen digits of cents, which fit in 64 bits, so the
  // sums below cannot overflow.
  if (whole.empty() || whole.size() > 13 || fraction.size() > 2) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  auto digits_only = [](std::string_view part) {
    for (char c : part)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (!digits_only(whole) || !digits_only(fraction)) return std::nullopt;
  std::int64_t cents = 0;
  for (char c : whole) cents = cents * 10 + (c - '0');
  cents *= 100;
  // A single decimal counts tenths: "0.5" adds 50, "0.05" adds 5.
  if (!fraction.empty()) cents += (fraction[0] - '0') * 10 + (fraction.size() == 2 ? fraction[1] - '0' : 0);
  return cents;
}

}  // namespace orvane
