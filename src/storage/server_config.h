#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane {

// 配置.conf: UTF-8 with byte-order mark; one "name:<blanks>value" line per
// item, the name and colon padded with blanks to 32 GBK bytes; "#" lines and
// empty lines ignored; "包含文件" names a further file in 配置/ whose items
// are read too (but written back to that file, not to 配置.conf).
struct ConfigItem {
  std::string name;
  std::string value;
};

class ServerConfig {
 public:
  static ServerConfig parse(std::string_view text);
  bool load(const std::filesystem::path& file);  // also reads the included file
  std::string to_text() const;                    // items of the main file only
  bool save(const std::filesystem::path& file) const;

  std::string get(std::string_view name, std::string_view fallback = {}) const;
  // Changes an existing item; returns false (and adds nothing) when absent.
  bool set_existing(std::string_view name, std::string_view value);
  void set(std::string_view name, std::string_view value);  // adds when absent
  const std::vector<ConfigItem>& items() const { return items_; }
  // [{"配置项": name, "配置值": value}, ...]
  Json to_item_list() const;

 private:
  std::vector<ConfigItem> items_;
  std::vector<ConfigItem> included_;
};

}  // namespace orvane
