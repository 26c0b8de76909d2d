/*
 * Joins the current time and random letters into order numbers.
 */
#include "orders/order_number.h"

#include "storage/clock.h"
#include "storage/random_text.h"

namespace orvane {

std::string make_order_number() { return unix_time_text(false) + random_letters(11, 1); }

}  // namespace orvane
