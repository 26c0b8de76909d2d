#include "util/order_number.h"

#include "util/clock.h"
#include "util/random_text.h"

namespace orvane {

std::string make_order_number() { return unix_time_text(false) + random_letters(11, 1); }

}  // namespace orvane
