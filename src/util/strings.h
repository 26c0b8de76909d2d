#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Splitting, trimming, ASCII case and replacing.
std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string trim(std::string_view text);
// Without spaces and tabs at either end (the blanks of HTTP headers).
std::string_view trim_blanks(std::string_view text);
char lower_ascii(char c);
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// ASCII case-insensitive comparison and search.
bool iequals(std::string_view a, std::string_view b);
bool icontains(std::string_view text, std::string_view part);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
std::string replace_all(std::string text, std::string_view from, std::string_view to);
// Leading integer of a text through leading_int64 (util/numbers.h): "12abc" → 12, "" → 0, saturating.
std::int64_t to_int64(std::string_view text);

}  // namespace orvane
