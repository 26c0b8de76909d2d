#pragma once
#include <cstdint>

namespace orvane {

// The price a viewer sees: list price times the grade factor. The factor is
// kept as a 32-bit float on purpose, so 100 x 0.9f shows 89, as the order
// pages always have; anything that would round to less than one cent shows 1.
std::int64_t discounted_price(std::int64_t price, float factor);

// Goods with a free grade are free for that grade and every higher one
// (grade ids ascend with rank).
bool is_free_for_grade(std::int64_t free_grade, std::int64_t viewer_grade);

}  // namespace orvane
