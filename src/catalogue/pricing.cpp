/*
 * Works out what a viewer pays from the list price, the grade factor and the free grade.
 */
#include "catalogue/pricing.h"

namespace orvane {

std::int64_t discounted_price(std::int64_t price, float factor) {
  const double product = static_cast<double>(price) * static_cast<double>(factor);
  // A price of 1 at factor 0.5 gives 0.5 and so shows 1.
  if (1.0 - product > 0.0000001) return 1;
  return static_cast<std::int64_t>(product);
}

bool is_free_for_grade(std::int64_t free_grade, std::int64_t viewer_grade) {
  return free_grade > 0 && viewer_grade >= free_grade;
}

}  // namespace orvane
