#pragma once
#include <cstdint>
#include <string_view>

#include "util/json.h"

namespace orvane {

// The one way the program turns outside text and JSON into a 64-bit integer.
// Nothing wraps: values beyond the int64 range come out as INT64_MAX or
// INT64_MIN, and fractions are cut toward zero.

// Leading number of a text: blanks, an optional sign, digits, then an
// optional fraction and exponent ("12abc" → 12, "1.9" → 1, "1e17" →
// 100000000000000000, "99999999999999999999" → INT64_MAX); 0 when the text
// does not start with digits.
std::int64_t leading_int64(std::string_view text);

// A double cut toward zero; NaN gives 0, out-of-range values saturate.
std::int64_t saturate_int64(double value);

// JSON numbers as above, strings through leading_int64, true → 1; else 0.
std::int64_t json_int64(const Json& value);

}  // namespace orvane
