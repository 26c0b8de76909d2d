/*
 * Turns a plain text change log, given directly or fetched by URL, into a JSON list with one entry
 * per block, in the order of the text. Line breaks are unified first, because the splitting into
 * blocks and lines looks for "\n" alone.
 */
#include "integrations/change_log.h"

#include <vector>

#include "integrations/http_fetch.h"
#include "util/escaping.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {

Json parse_change_log(std::string_view text) {
  std::string lines_text = replace_all(std::string(text), "\r\n", "\n");
  if (starts_with(lines_text, "\xEF\xBB\xBF")) lines_text.erase(0, 3);
  // A file that ends in line breaks has no empty block after its last one.
  while (!lines_text.empty() && lines_text.back() == '\n') lines_text.pop_back();
  Json list = Json::array();
  for (const std::string& block : split(lines_text, "\n\n")) {
    // Four line breaks in a row split into an empty block, which would otherwise become an entry
    // without version or content.
    if (block.empty()) continue;
    const std::vector<std::string> lines = split(block, "\n");
    std::string content = format_text("<span class={1}layui-badge layui-bg-gray{1}>{2}</span>",
                                      {"\"", lines.size() > 1 ? html_escape(lines[1]) : std::string()});
    // The first two lines are already used, so a block of "5.2", "note", "A", "B" gives version
    // 5.2, a badge with note, and A and B on lines of their own.
    for (std::size_t i = 2; i < lines.size(); ++i) content += "<br>" + html_escape(lines[i]);
    list.push_back(Json{{"version", html_escape(lines[0])}, {"content", content}});
  }
  return list;
}

Result<Json> fetch_change_log(const std::string& url) {
  FetchOptions options;
  options.url = url;
  http_fetch(options);
  if (!starts_with(options.status, "2")) return fail(kInternal, "获取更新日志失败");
  // Parses the raw bytes after converting them from the charset that the headers or the page
  // declare, not the return value of http_fetch.
  return parse_change_log(page_text(options.body_bytes, declared_charset(options.returned_headers, options.body_bytes)));
}

}  // namespace orvane
