/*
 * Reads version, minimum version, download link and checksum out of a published HTML page by
 * searching for fixed marker texts, without parsing the HTML. Each of the four is looked up on its
 * own, so a missing one leaves its default and does not disturb the others. The two page-specific
 * functions supply just the pattern and file name prefix; the comparison and text helpers work on
 * the same two-decimal rounding as the parsed numbers.
 */
#include "host/version_page.h"

#include <cmath>
#include <cstdlib>
#include <regex>

#include "util/strings.h"

namespace orvane {
namespace {

std::string html_unescape_amp(std::string text) { return replace_all(std::move(text), "&amp;", "&"); }

double round2(double v) { return std::round(v * 100.0) / 100.0; }

// The first number in the text ("：5.2" → 5.2).
double first_number(std::string_view text) {
  const auto start = text.find_first_of("0123456789");
  if (start == std::string_view::npos) return 0;
  // strtod needs a terminated string, so at most 32 characters are copied out of the view; it
  // stops by itself at the first character that is not part of the number.
  return std::strtod(std::string(text.substr(start, 32)).c_str(), nullptr);
}

std::string absolute_link(const std::string& href, std::string_view page_url) {
  if (starts_with(href, "http://") || starts_with(href, "https://")) return href;
  if (!starts_with(href, "/")) return {};
  const auto scheme = page_url.find("://");
  if (scheme == std::string_view::npos) return {};
  const auto path = page_url.find('/', scheme + 3);
  // Keeps scheme and host of the page and drops its path. A page address without a path has no
  // further slash and is used whole.
  return std::string(page_url.substr(0, path)) + href;
}

std::string find_link(std::string_view page, std::string_view page_url, std::string_view prefix,
                      std::string_view suffix) {
  static const std::regex href(R"(href\s*=\s*["']([^"']+)["'])", std::regex::icase);
  const std::string text(page);
  for (std::sregex_iterator it(text.begin(), text.end(), href), end; it != end; ++it) {
    std::string link = html_unescape_amp((*it)[1].str());
    // The query and fragment are cut off before the name is compared, so "/d/Orvane5.2.exe?x=1" is
    // tested as "Orvane5.2.exe", while the returned link keeps its query.
    std::string name = link.substr(0, link.find_first_of("?#"));
    name = name.substr(name.find_last_of('/') + 1);
    if (starts_with(name, prefix) && ends_with(name, suffix)) return absolute_link(link, page_url);
  }
  return {};
}

std::string find_sha256(std::string_view page) {
  const auto at = page.find("SHA256：");
  if (at == std::string_view::npos) return {};
  std::string_view rest = page.substr(at + std::string_view("SHA256：").size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  // A digest is 64 hex digits; a shorter rest or any other character among them gives an empty
  // result instead of a partial digest.
  if (rest.size() < 64) return {};
  std::string hex = to_lower(rest.substr(0, 64));
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  return hex;
}

}  // namespace

std::string_view platform_file_suffix() {
#ifdef _WIN32
  return ".exe";
#else
  return ".linux";
#endif
}

PublishedVersion parse_version_page(std::string_view page, std::string_view page_url, const std::string& pattern,
                                    std::string_view prefix, std::string_view suffix) {
  PublishedVersion out;
  const std::string text(page);
  std::smatch match;
  // The dot in the pattern matches no line break, so both markers must stand on one line of the
  // page.
  if (std::regex_search(text, match, std::regex(pattern)) && match.size() > 1)
    out.version = round2(first_number(match[1].str()));
  if (const auto at = page.find("最低支持版本"); at != std::string_view::npos) {
    std::string_view rest = page.substr(at + std::string_view("最低支持版本").size());
    // Cuts at the first slash so that a number after it is not taken when none stands before it.
    out.minimum = round2(first_number(rest.substr(0, rest.find('/'))));
  }
  out.link = find_link(page, page_url, prefix, suffix);
  out.sha256 = find_sha256(page);
  return out;
}

PublishedVersion parse_program_page(std::string_view page, std::string_view page_url) {
  return parse_version_page(page, page_url, "状态：(.*?)测试版本", "Orvane", platform_file_suffix());
}

PublishedVersion parse_robot_page(std::string_view page, std::string_view page_url) {
  return parse_version_page(page, page_url, "ravev：(.*?)版本", "Mirelo", platform_file_suffix());
}

bool newer_version(double published, double current) {
  // Compares whole hundredths, because 5.11 and its neighbours have no exact binary form: 5.11
  // against 5.1 becomes 511 against 510.
  return std::llround(published * 100.0) > std::llround(current * 100.0);
}

std::string version_text(double version) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", round2(version));
  std::string out = text;
  // The two printed decimals guarantee a point that stops the erasing: "5.10" becomes "5.1", and
  // "100.00" becomes "100." and then "100".
  out.erase(out.find_last_not_of('0') + 1);
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

}  // namespace orvane
