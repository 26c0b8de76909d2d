#include "integrations/tool_list.h"

#include "integrations/http_client.h"
#include "util/clock.h"
#include "storage/ini_file.h"
#include "storage/json_store.h"
#include "util/log.h"
#include "util/text.h"

namespace orvane {

void refresh_tool_list(JsonStore& tools, const std::filesystem::path& file, IniFile& config_ini,
                       const std::string& base) {
  const std::int64_t fetched_at = to_int64(config_ini.read("资源工具"));
  const bool loaded = tools.bind(file);
  const bool empty = !loaded || tools.snapshot().empty();
  const std::int64_t age = current_time() - fetched_at;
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
  if (tools.save()) config_ini.write("资源工具", std::to_string(current_time()));
  tools.bind(file);
}

}  // namespace orvane
