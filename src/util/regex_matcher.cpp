/*
 * Compiles a pattern once and applies it to any number of texts. execute copies the groups of its
 * matches into matches_, which the accessors read until the next execute replaces them; replace
 * works from the pattern alone and leaves them untouched.
 */
#include "util/regex_matcher.h"

namespace orvane {

RegexMatcher::RegexMatcher(std::string_view pattern, bool case_sensitive, bool single_line, bool first_match_only)
    : first_only_(first_match_only) {
  auto flags = std::regex::ECMAScript;
  if (!case_sensitive) flags |= std::regex::icase;
  if (!single_line) flags |= std::regex::multiline;
  try {
    regex_.assign(pattern.begin(), pattern.end(), flags);
    valid_ = true;
  } catch (const std::regex_error&) {
    valid_ = false;
  }
}

std::size_t RegexMatcher::execute(std::string_view text) {
  matches_.clear();
  if (!valid_) return 0;
  using Iterator = std::regex_iterator<std::string_view::const_iterator>;
  for (Iterator it(text.begin(), text.end(), regex_), end; it != end; ++it) {
    std::vector<std::string> groups;
    // A group that took no part is stored as an empty string, so group numbers stay aligned. Entry
    // 0 is the whole match and is present in each entry, which is why match needs to check only i.
    for (const auto& group : *it) groups.emplace_back(group.str());
    matches_.push_back(std::move(groups));
    if (first_only_) break;
  }
  return matches_.size();
}

std::string RegexMatcher::match(std::size_t i) const { return i < matches_.size() ? matches_[i][0] : std::string(); }

std::string RegexMatcher::sub_match(std::size_t i, std::size_t j) const {
  // Group 0 is refused here because match returns it.
  if (i >= matches_.size() || j == 0 || j >= matches_[i].size()) return {};
  return matches_[i][j];
}

std::string RegexMatcher::replace(std::string_view text, std::string_view replacement) const {
  if (!valid_) return std::string(text);
  const auto flags = first_only_ ? std::regex_constants::format_first_only : std::regex_constants::format_default;
  return std::regex_replace(std::string(text), regex_, std::string(replacement), flags);
}

}  // namespace orvane
