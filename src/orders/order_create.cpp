/*
 * Works out an order's amount and its discount text, and checks the buyer's submitted fields
 * against the names the goods ask for. Nothing here keeps state or touches the database. The
 * factor becomes a whole percent first, and the amount then stays in 64-bit integers until the
 * final division.
 */
#include "orders/order_create.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "storage/records.h"
#include "util/strings.h"

namespace orvane {

namespace {

double round2(double value) { return std::round(value * 100.0) / 100.0; }

// a x b into out; false when the product does not fit in 64 bits.
bool multiply_checked(std::int64_t a, std::int64_t b, std::int64_t& out) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (a != 0 && b != 0) {
    // Divides the limit instead of multiplying, so the test itself cannot overflow; the signs of a
    // and b choose the limit and the direction.
    const bool fits = a > 0 ? (b > 0 ? a <= kMax / b : b >= kMin / a) : (b > 0 ? a >= kMin / b : a >= kMax / b);
    if (!fits) return false;
  }
  out = a * b;
  return true;
}

}  // namespace

std::optional<std::int64_t> order_money(std::int64_t nub, std::int64_t price, float factor, bool free) {
  if (free) return 0;
  const double percent = std::round(static_cast<double>(factor) * 100.0);
  if (!(percent > 0.0 && percent <= 100000.0)) return std::nullopt;  // also refuses NaN
  std::int64_t cents_x100 = 0;
  if (!multiply_checked(nub, price, cents_x100) ||
      !multiply_checked(cents_x100, static_cast<std::int64_t>(percent), cents_x100))
    return std::nullopt;
  // 3 units at 199 cents and 95 percent give 56715, so 567 cents; 1 unit at 1 cent and 50 percent
  // gives 0 and is refused below.
  const std::int64_t money = cents_x100 / 100;
  if (money <= 0) return std::nullopt;
  return money;
}

std::string discount_percent_text(float factor) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", round2(static_cast<double>(factor) * 100.0));
  std::string text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool check_buyer_parameters(const std::string& goods_names, const std::string& submitted) {
  const std::vector<std::string> names = split(goods_names, ",");
  // With exceptions off, malformed JSON yields a value that is not an array and is refused below.
  const Json fields = Json::parse(replace_all(submitted, "\\\"", "\""), nullptr, false);
  if (!fields.is_array() || fields.size() != names.size()) return false;
  for (const auto& name : names) {
    bool found = false;
    for (const auto& field : fields) {
      if (field.is_object() && text_of(field, "name") == name) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace orvane
