#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Fills "{1}".."{n}" with the arguments; "\{", "\}" and "\\" give the
// literal characters, "\r\n" and "\t" written as escapes become the control
// characters.
std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> args);
std::string format_text(std::string_view pattern, const std::vector<std::string>& args);

// Cents as yuan text with at most two decimals ("1234" → "12.34", "500" → "5").
std::string cents_to_yuan(std::int64_t cents);

}  // namespace orvane
