#include "util/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace orvane {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the digit run starting at pos.
std::size_t digits_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - pos;
}

// Accumulates toward the negative side so INT64_MIN fits; saturates.
std::int64_t exact_integer(std::string_view digits, bool negative) {
  std::int64_t value = 0;
  for (char c : digits) {
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return negative ? kMin : kMax;
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == kMin ? kMax : -value;
}

}  // namespace

std::int64_t saturate_int64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return kMax;
  if (value <= -kLimit) return kMin;
  return static_cast<std::int64_t>(value);
}

std::int64_t leading_int64(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t int_start = i;
  const std::size_t int_digits = digits_at(text, i);
  if (int_digits == 0) return 0;
  i += int_digits;
  std::size_t end = i;
  if (end < text.size() && text[end] == '.') end += 1 + digits_at(text, end + 1);
  bool has_exponent = false;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exp = end + 1;
    if (exp < text.size() && (text[exp] == '-' || text[exp] == '+')) ++exp;
    if (const std::size_t exp_digits = digits_at(text, exp); exp_digits > 0) {
      has_exponent = true;
      end = exp + exp_digits;
    }
  }
  if (!has_exponent) return exact_integer(text.substr(int_start, int_digits), negative);

  // A fraction alone only truncates; an exponent needs floating point.
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + int_start, text.data() + end, value);
  if (ec == std::errc::result_out_of_range) {
    const std::size_t e = text.find_first_of("eE", int_start);
    const bool tiny = e + 1 < end && text[e + 1] == '-';
    if (tiny) return 0;
    return negative ? kMin : kMax;
  }
  if (ec != std::errc()) return exact_integer(text.substr(int_start, int_digits), negative);
  return saturate_int64(negative ? -value : value);
}

std::int64_t json_int64(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: return saturate_int64(value.get<double>());
    case Json::value_t::string: return leading_int64(value.get_ref<const std::string&>());
    case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    default: return 0;
  }
}

}  // namespace orvane
