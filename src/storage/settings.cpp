/*
 * Changes the site settings held in the application's shared web_conf, and feeds two consumers
 * from stored configuration: the mail sender and the downloaded tool list. Setting changes run as
 * callbacks inside web_conf.update, so reading and altering a value is one step. The tool list is
 * bound to its file first and downloaded only when that copy is empty or its stamp in config_ini
 * is too far from the current time.
 */
#include "storage/settings.h"

#include "host/app.h"
#include "host/program_settings.h"
#include "integrations/http_client.h"
#include "integrations/mail_sender.h"
#include "storage/clock.h"
#include "storage/random_text.h"
#include "util/log.h"
#include "util/text.h"

namespace orvane {

bool set_setting(std::string_view key, std::string_view value) {
  return app().web_conf.update([&](Json& conf) { conf[std::string(key)] = std::string(value); }, true);
}

bool merge_settings(const Json& map) {
  if (!map.is_object()) return false;
  return app().web_conf.update(
      [&](Json& conf) {
        // Keys in the map overwrite stored ones and all others stay; a nested object replaces the
        // old value whole.
        for (const auto& [key, value] : map.items()) conf[key] = value;
      },
      true);
}

bool delete_setting(std::string_view key) {
  bool found = false;
  bool saved = app().web_conf.update(
      [&](Json& conf) {
        auto it = conf.find(std::string(key));
        if (it != conf.end()) {
          conf.erase(it);
          found = true;
        }
      },
      true);
  // False for a key that was not there as well as for a failed save.
  return found && saved;
}

std::string ensure_kelpay_key() {
  std::string key;
  app().web_conf.update([&](Json& conf) {
    key = json_text(conf.value("kelpay_key", Json()));
    if (key.empty()) {
      key = random_letters(32, 2);
      conf["kelpay_key"] = key;
    }
  });
  // Saved every time: the key must be on disk before anything hands it out.
  app().web_conf.save();
  return key;
}

void init_mail_sender() {
  auto& conf = app().web_conf;
  mail_sender().configure({conf.text("mail_smtp"), conf.integer("mail_port"), conf.text("mail_id"),
                           conf.text("mail_password")});
}

void refresh_tool_list() {
  auto& tools = app().tool_list;
  const auto file = app().paths.data_dir / "Tool.json";
  const std::int64_t fetched_at = to_int64(app().config_ini.read("资源工具"));
  const bool loaded = tools.bind(file);
  const bool empty = !loaded || tools.snapshot().empty();
  const std::int64_t age = current_time() - fetched_at;
  // The lower bound matters when the clock was set back: a stamp far ahead, say age = -500, leads
  // to a new download instead of keeping the old list until the clock catches up.
  if (!empty && age <= 72 && age >= -72) return;
  const std::string base = program_setting("资源工具地址");
  if (base.empty()) return;
  HttpResult result = http_get(base + "/tool.json", 10);
  if (!result.ok || result.status != 200) {
    log_error("资源工具列表下载失败：" + (result.ok ? std::to_string(result.status) : result.error));
    return;
  }
  // With exceptions off, malformed text gives a discarded value, which is no array, so the current
  // list stays.
  Json parsed = Json::parse(result.body, nullptr, false);
  if (!parsed.is_array()) return;
  tools.replace(parsed);
  // The stamp moves only after a successful save, so a failed one does not make the old file count
  // as fresh.
  if (tools.save()) app().config_ini.write("资源工具", std::to_string(current_time()));
  tools.bind(file);
}

}  // namespace orvane
