#pragma once
// What the maker's version pages publish: the version, the minimum version
// still supported, the download link and the file's SHA-256.
#include <string>
#include <string_view>

namespace orvane {

struct PublishedVersion {
  double version = 0;  // rounded to two decimals; 0 when the page has none
  double minimum = 0;  // "最低支持版本"; 0 when absent
  std::string link;    // empty when no file of this platform is offered
  std::string sha256;  // lower-case hex; empty when not published
};

// The program file this platform downloads ends so: ".exe" on Windows, ".linux" elsewhere.
std::string_view platform_file_suffix();

// version_pattern holds one group, e.g. "状态：(.*?)测试版本"; the link is the
// first href whose file name starts with file_prefix and ends with suffix,
// made absolute against page_url when it is a path.
PublishedVersion parse_version_page(std::string_view page, std::string_view page_url, const std::string& version_pattern,
                                    std::string_view file_prefix, std::string_view suffix);
PublishedVersion parse_program_page(std::string_view page, std::string_view page_url);
PublishedVersion parse_robot_page(std::string_view page, std::string_view page_url);

// Version comparisons at two decimals: 5.1 is not newer than 5.1, 5.11 is.
bool newer_version(double published, double current);
std::string version_text(double version);

}  // namespace orvane
