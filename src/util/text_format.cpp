/*
 * Fills numbered placeholders in a text pattern and writes cent amounts as yuan. Both format_text
 * overloads hand their arguments to one template, which walks the pattern from left to right and
 * builds a new string.
 */
#include "util/text_format.h"

namespace orvane {
namespace {

// Reads args through size() and begin() alone, so a list of views and a vector of strings both
// fit. With "a" and "b", "{2}{1}{3}" gives "ba{3}".
template <typename Args>
std::string format_with(std::string_view pattern, const Args& args) {
  std::string out;
  out.reserve(pattern.size() + 16);
  const std::size_t n = pattern.size();
  std::size_t i = 0;
  while (i < n) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < n) {
      char next = pattern[i + 1];
      if (next == '{' || next == '}' || next == '\\') {
        out.push_back(next);
        i += 2;
        continue;
      }
      if (next == 't') {
        out.push_back('\t');
        i += 2;
        continue;
      }
      if (pattern.substr(i, 4) == "\\r\\n") {
        out.append("\r\n");
        i += 4;
        continue;
      }
      // An unknown escape keeps its backslash; the character after it is handled in the next
      // round.
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '{') {
      std::size_t j = i + 1;
      std::size_t index = 0;
      while (j < n && j - i <= 9 && pattern[j] >= '0' && pattern[j] <= '9') {
        index = index * 10 + static_cast<std::size_t>(pattern[j] - '0');
        ++j;
      }
      // Needs at least one digit, a closing brace and an index within the arguments; otherwise the
      // brace is copied as plain text.
      if (j > i + 1 && j < n && pattern[j] == '}' && index >= 1 && index <= args.size()) {
        out.append(std::string_view(*(args.begin() + (index - 1))));
        i = j + 1;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace

std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return format_with(pattern, args);
}

std::string format_text(std::string_view pattern, const std::vector<std::string>& args) {
  return format_with(pattern, args);
}

std::string cents_to_yuan(std::int64_t cents) {
  const bool negative = cents < 0;
  // Magnitude as unsigned so the smallest int64 does not overflow.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / 100);
  unsigned fraction = static_cast<unsigned>(magnitude % 100);
  // For 7 cents the tens digit is written as 0 first, giving "0.07"; 70 cents gives "0.7".
  if (fraction != 0) {
    out.push_back('.');
    out.push_back(static_cast<char>('0' + fraction / 10));
    if (fraction % 10 != 0) out.push_back(static_cast<char>('0' + fraction % 10));
  }
  return out;
}

}  // namespace orvane
