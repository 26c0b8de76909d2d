/*
 * Handles cookies in two forms: as header strings that are extracted and merged without stored
 * state, and in a jar that keeps them by host between requests. Both take the pairs from
 * Set-Cookie lines with the same helper. The jar guards its map with one mutex, held for a whole
 * update or read.
 */
#include "integrations/cookies.h"

#include <algorithm>
#include <vector>

#include "util/strings.h"

namespace orvane {
namespace {

constexpr std::string_view kSetCookie = "Set-Cookie:";

// The "name=value" part of each Set-Cookie line.
std::vector<std::string> set_cookie_pairs(std::string_view headers) {
  std::vector<std::string> pairs;
  for (const auto& line : split(headers, "\r\n")) {
    // Header names are compared without regard to case; the length test comes first so the prefix
    // can be cut from short lines.
    if (line.size() < kSetCookie.size() || !iequals(std::string_view(line).substr(0, kSetCookie.size()), kSetCookie))
      continue;
    const std::string_view rest = std::string_view(line).substr(kSetCookie.size());
    pairs.push_back(trim(rest.substr(0, rest.find(';'))));
  }
  return pairs;
}

std::string name_of(std::string_view item) { return trim(item.substr(0, item.find('='))); }

std::vector<std::string> items_without_blanks(std::string_view text) {
  std::string compact(text);
  // Removes blanks everywhere, inside values too, so that equal items compare equal later.
  std::erase_if(compact, [](char c) { return c == ' ' || c == '\t'; });
  std::vector<std::string> items;
  for (auto& item : split(compact, ";"))
    if (!item.empty()) items.push_back(std::move(item));
  return items;
}

}  // namespace

std::string returned_cookies(std::string_view headers) {
  std::string out;
  for (const auto& pair : set_cookie_pairs(headers)) out += (out.empty() ? "" : "; ") + pair;
  return out;
}

std::string merge_cookies(std::string_view sent, std::string_view returned) {
  std::vector<std::string> items = items_without_blanks(returned);
  std::vector<std::string> returned_names;
  for (const auto& item : items) returned_names.push_back(name_of(item));
  // Sent "a=1; b=2" with returned "b=3" gives "b=3; a=1": the returned b replaces the sent one and
  // a is kept.
  for (auto& item : items_without_blanks(sent))
    if (std::find(returned_names.begin(), returned_names.end(), name_of(item)) == returned_names.end())
      items.push_back(std::move(item));
  std::vector<std::string> kept;
  for (auto& item : items)
    if (!ends_with(item, "=deleted") && std::find(kept.begin(), kept.end(), item) == kept.end())
      kept.push_back(std::move(item));
  std::string out;
  for (const auto& item : kept) out += (out.empty() ? "" : "; ") + item;
  return out;
}

CookieJar& CookieJar::shared() {
  static CookieJar jar;
  return jar;
}

void CookieJar::update(const std::string& host, std::string_view headers) {
  std::lock_guard lock(mutex_);
  auto& cookies = hosts_[host];
  for (const auto& pair : set_cookie_pairs(headers)) {
    // Splits at the first equals sign, so a value may contain more of them. A pair without one is
    // ignored.
    const auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = trim(std::string_view(pair).substr(0, eq));
    const std::string value = trim(std::string_view(pair).substr(eq + 1));
    if (name.empty()) continue;
    if (value.empty() || value == "deleted") {
      cookies.erase(name);
    } else {
      cookies[name] = value;
    }
  }
}

std::string CookieJar::cookies(const std::string& host) const {
  std::lock_guard lock(mutex_);
  std::string out;
  // Looks the host up without inserting it, and an unknown host gives an empty string.
  const auto it = hosts_.find(host);
  if (it == hosts_.end()) return out;
  for (const auto& [name, value] : it->second) out += (out.empty() ? "" : "; ") + name + "=" + value;
  return out;
}

}  // namespace orvane
