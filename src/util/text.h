#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// GBK (code page 936) at the boundaries; UTF-8 inside.
std::string utf8_to_gbk(std::string_view utf8);  // unmappable characters become "?"
std::string gbk_to_utf8(std::string_view gbk);
bool is_valid_utf8(std::string_view text);
// Length of the text in GBK bytes (a Chinese character counts two).
std::size_t gbk_length(std::string_view utf8);

// Fills "{1}".."{n}" with the arguments; "\{", "\}" and "\\" give the
// literal characters, "\r\n" and "\t" written as escapes become the control
// characters.
std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> args);
std::string format_text(std::string_view pattern, const std::vector<std::string>& args);

// Small text helpers.
std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string trim(std::string_view text);
// Without spaces and tabs at either end (the blanks of HTTP headers).
std::string_view trim_blanks(std::string_view text);
char lower_ascii(char c);
std::string to_lower(std::string_view text);
// ASCII case-insensitive comparison and search.
bool iequals(std::string_view a, std::string_view b);
bool icontains(std::string_view text, std::string_view part);
std::string to_upper(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
std::string replace_all(std::string text, std::string_view from, std::string_view to);
// Text safe to place inside HTML: & < > " ' written as entities.
std::string html_escape(std::string_view text);
// Leading integer of a text through leading_int64 (util/numbers.h): "12abc" → 12, "" → 0, saturating.
std::int64_t to_int64(std::string_view text);
std::string url_decode(std::string_view text, bool plus_as_space = true);
std::string url_encode(std::string_view text);
// Cents as yuan text with at most two decimals ("1234" → "12.34", "500" → "5").
std::string cents_to_yuan(std::int64_t cents);
// A UTF-8 text as a file system path (never the local code page).
std::filesystem::path utf8_path(std::string_view text);

}  // namespace orvane
