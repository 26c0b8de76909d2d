#pragma once
#include <string>
#include <string_view>

namespace orvane {

// Text safe to place inside HTML: & < > " ' written as entities.
std::string html_escape(std::string_view text);
std::string url_decode(std::string_view text, bool plus_as_space = true);
std::string url_encode(std::string_view text);
// The value of one hexadecimal digit, or -1 for any other character.
int hex_value(char c);

}  // namespace orvane
