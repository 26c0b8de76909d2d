#pragma once
#include <string>

namespace orvane {

// The order number: the 13-digit millisecond Unix time followed by 11 random
// upper-case letters A-Z, 24 characters in all. Payments and gateway callbacks
// rely on the length 24. No uniqueness check is made.
std::string make_order_number();

}  // namespace orvane
