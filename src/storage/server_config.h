#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane {

// 配置.conf: UTF-8 with byte-order mark; one "name:<blanks>value" line per
// item, the name and colon padded with blanks to 32 GBK bytes; "#" lines and
// empty lines ignored (but kept in place when the file is written again);
// "包含文件" names a further file in 配置/ whose items are read too (and
// written back to that file, not to 配置.conf, when one of them changed).
struct ConfigItem {
  std::string name;
  std::string value;
};

class ServerConfig {
 public:
  static constexpr std::size_t kNameWidth = 32;
  static constexpr std::string_view kIncludeItem = "包含文件";

  // The byte-order mark is optional here; line ends may be CR LF or LF.
  static ServerConfig parse(std::string_view text);
  // One "name:<blanks>value" line without its line end.
  static std::string format_line(std::string_view name, std::string_view value);
  bool load(const std::filesystem::path& file);  // also reads the included file
  std::string to_text() const;                    // items of the main file only, no byte-order mark
  bool save(const std::filesystem::path& file) const;  // with the byte-order mark

  std::string get(std::string_view name, std::string_view fallback = {}) const;
  // Changes an existing item; returns false (and adds nothing) when absent.
  bool set_existing(std::string_view name, std::string_view value);
  void set(std::string_view name, std::string_view value);  // adds when absent
  const std::vector<ConfigItem>& items() const { return items_; }
  const std::vector<ConfigItem>& included_items() const { return included_; }
  // [{"配置项": name, "配置值": value}, ...], the included file's items last
  Json to_item_list() const;

 private:
  // Comment and other non-item lines, each with the number of items that
  // precede it, so that writing the file back keeps them where they were.
  struct Note {
    std::size_t items_before;
    std::string text;
  };
  struct Layout {
    std::vector<Note> notes;
    std::string newline = "\r\n";
    bool bom = true;
  };
  static void parse_into(std::string_view text, std::vector<ConfigItem>& items, Layout& layout);
  static std::string render(const std::vector<ConfigItem>& items, const Layout& layout);

  std::vector<ConfigItem> items_;
  std::vector<ConfigItem> included_;
  Layout layout_;
  Layout included_layout_;
  std::string included_name_;  // file name inside 配置/
  bool included_changed_ = false;
};

}  // namespace orvane
