#pragma once
// The server settings of 配置.conf as the owner edits them, from the console,
// the window or the back end: one set of checks, saved through ServerConfig.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/server_config.h"
#include "util/result.h"

namespace orvane {

class ConfigEditor {
 public:
  // config is the store the program loaded at start; file is 配置.conf.
  ConfigEditor(ServerConfig& config, std::filesystem::path file);

  // Every item, 配置.conf's first, then those of the included file.
  std::vector<ConfigItem> items() const;
  std::string get(const std::string& name) const;
  // Why the value cannot be given to the item; nothing when it can.
  std::optional<std::string> refusal(const std::string& name, const std::string& value) const;
  // Checks every pair, then changes them all and saves; nothing changes when one is refused.
  Result<Done> set(const std::vector<std::pair<std::string, std::string>>& changes);
  Result<Done> set(const std::string& name, const std::string& value) { return set({{name, value}}); }
  // The port dialog: an empty input is 80.
  Result<Done> set_port(const std::string& input);
  // Writes the carried default text and reloads it, so a later save keeps the defaults.
  Result<Done> restore_defaults();

  static constexpr const char* kSaved = "保存成功！重启软件后生效。";
  static constexpr const char* kRestored = "已恢复默认配置，重启软件后生效。";
  static constexpr const char* kSaveFailed = "保存失败：无法写入 配置.conf，请检查文件权限";
  static constexpr const char* kWarning =
      "非专业用户不要修改站点配置，容易造成网站无法运行，修改配置后需重启软件生效。如果您不小心改错了参数可以：";

 private:
  ServerConfig& config_;
  std::filesystem::path file_;
  ServerConfig defaults_;
  mutable std::mutex mutex_;
};

}  // namespace orvane
