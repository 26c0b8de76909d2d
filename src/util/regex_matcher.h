#pragma once
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// A pattern with the flags the program's pages were written for: by default
// case-insensitive, "^" and "$" at every line, all matches. An invalid
// pattern matches nothing.
class RegexMatcher {
 public:
  explicit RegexMatcher(std::string_view pattern, bool case_sensitive = false, bool single_line = false,
                        bool first_match_only = false);

  bool valid() const { return valid_; }
  // Finds the matches in the text; their number.
  std::size_t execute(std::string_view text);
  std::size_t count() const { return matches_.size(); }
  // Match i of the last execute (0-based); empty when out of range.
  std::string match(std::size_t i) const;
  // Group j (1-based) of match i.
  std::string sub_match(std::size_t i, std::size_t j) const;
  // The text with the matches replaced ("$1" names a group).
  std::string replace(std::string_view text, std::string_view replacement) const;

 private:
  std::regex regex_;
  bool valid_ = false;
  bool first_only_ = false;
  std::vector<std::vector<std::string>> matches_;
};

}  // namespace orvane
