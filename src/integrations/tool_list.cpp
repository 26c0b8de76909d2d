/*
 * Keeps a local copy of a downloaded tool list and cuts pages and search results from it.
 * refresh_tool_list decides by a timestamp in the ini file whether to download; the other two work
 * only on the Json they are given.
 */
#include "integrations/tool_list.h"

#include "integrations/http_client.h"
#include "util/clock.h"
#include "storage/ini_file.h"
#include "storage/json_store.h"
#include "util/log.h"
#include "util/strings.h"

namespace orvane {

void refresh_tool_list(JsonStore& tools, const std::filesystem::path& file, IniFile& config_ini,
                       const std::string& base) {
  const std::int64_t fetched_at = to_int64(config_ini.read("资源工具"));
  const bool loaded = tools.bind(file);
  const bool empty = !loaded || tools.snapshot().empty();
  const std::int64_t age = current_time() - fetched_at;
  // The lower bound covers a stamp ahead of the clock: after the clock is set back, the list would
  // otherwise count as fresh until time caught up.
  if (!empty && age <= 72 && age >= -72) return;
  if (base.empty()) return;
  HttpResult result = http_get(base + "/tool.json", 10);
  if (!result.ok || result.status != 200) {
    log_error("资源工具列表下载失败：" + (result.ok ? std::to_string(result.status) : result.error));
    return;
  }
  Json parsed = Json::parse(result.body, nullptr, false);
  if (!parsed.is_array()) return;
  tools.replace(parsed);
  // The stamp moves only once the list is saved, so a failed save is tried again on the next call.
  if (tools.save()) config_ini.write("资源工具", std::to_string(current_time()));
  tools.bind(file);
}

Json tool_list_page(const Json& tools, std::int64_t page, std::int64_t limit) {
  if (page < 1) page = 1;
  if (limit < 1) limit = 50;
  const auto total = static_cast<std::int64_t>(tools.is_array() ? tools.size() : 0);
  Json list = Json::array();
  // Compared before multiplying: a huge page or limit cannot overflow.
  if (page - 1 <= total / limit) {
    const std::int64_t first = (page - 1) * limit;
    for (std::int64_t i = first; i < total && i - first < limit; ++i) list.push_back(tools[static_cast<std::size_t>(i)]);
  }
  // An exact multiple gets an empty last page: total 100 with limit 50 gives page_max 3, whose
  // first index is 100.
  return {{"list", std::move(list)}, {"page", page}, {"page_max", total / limit + 1}, {"limit", limit}, {"total", total}};
}

Json tool_list_search(const Json& tools, std::string_view word) {
  Json list = Json::array();
  if (tools.is_array()) {
    for (const auto& entry : tools) {
      const auto name = entry.find("name");
      if (entry.is_object() && name != entry.end() && name->is_string() &&
          name->get_ref<const std::string&>().find(word) != std::string::npos)
        list.push_back(entry);
    }
  }
  // Counted before list is moved into the reply.
  const auto found = static_cast<std::int64_t>(list.size());
  return {{"list", std::move(list)}, {"limit", found}, {"page", 1}, {"page_max", 1}, {"total", found}};
}

}  // namespace orvane
