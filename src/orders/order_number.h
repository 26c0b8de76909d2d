#pragma once
#include <string>

namespace orvane {

// The order number of Part 5.1: the 13-digit millisecond Unix time followed
// by 11 random upper-case letters A-Z, 24 characters in all. Parts 5.2 and
// 5.3 rely on the length 24. No uniqueness check is made.
std::string make_order_number();

}  // namespace orvane
