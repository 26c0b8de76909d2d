/*
 * Splits configuration text into an ordered list of items and a Layout that holds everything else,
 * and joins the two again when writing. load reads the main file and then the file named by its
 * include item, keeping the two lists apart. Lookups try the main list first, and save touches the
 * included file only after set_existing has changed one of its items.
 */
#include "storage/server_config.h"

#include "storage/file_io.h"
#include "util/encoding.h"
#include "util/strings.h"

namespace orvane {
namespace {

std::string_view strip_bom(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  return text;
}

// The first item of a name wins. A later duplicate stays in the list and is written back, but get
// and set_existing do not reach it.
ConfigItem* find_item(std::vector<ConfigItem>& items, std::string_view name) {
  for (auto& item : items)
    if (item.name == name) return &item;
  return nullptr;
}

const ConfigItem* find_item(const std::vector<ConfigItem>& items, std::string_view name) {
  for (const auto& item : items)
    if (item.name == name) return &item;
  return nullptr;
}

// The included file sits in 配置/ beside the main file; only its base name
// counts, so the item cannot point anywhere else.
std::filesystem::path included_path(const std::filesystem::path& main_file, const std::string& name) {
  return main_file.parent_path() / "配置" / std::filesystem::path(name).filename();
}

}  // namespace

// Appends to items without clearing them, and the note positions count from the start of that
// list, so callers pass an empty list and a fresh layout.
void ServerConfig::parse_into(std::string_view text, std::vector<ConfigItem>& items, Layout& layout) {
  layout.bom = text.starts_with(kUtf8Bom);
  text = strip_bom(text);
  // LF is chosen only when the text has line feeds and no CR LF at all. A file with mixed line
  // ends, or with a single unended line, is written back with CR LF.
  layout.newline = text.find("\r\n") == std::string_view::npos && text.find('\n') != std::string_view::npos ? "\n"
                                                                                                         : "\r\n";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t colon = line.find(':');
    if (line.empty() || line.front() == '#' || colon == std::string_view::npos) {
      // A comment after the second item is stored with 2, and render then puts it before the
      // third. Lines without a colon are kept this way too.
      layout.notes.push_back({items.size(), std::string(line)});
    } else {
      // Only the first colon separates, so "a:b:c" gives the name "a" and the value "b:c". Leading
      // blanks are padding and are dropped; trailing blanks belong to the value.
      std::string_view value = line.substr(colon + 1);
      std::size_t first = value.find_first_not_of(" \t");
      value = first == std::string_view::npos ? std::string_view() : value.substr(first);
      items.push_back({trim(line.substr(0, colon)), std::string(value)});
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

std::string ServerConfig::format_line(std::string_view name, std::string_view value) {
  std::string line(name);
  line += ':';
  // The width counts GBK bytes, not UTF-8 bytes. A name of two Chinese characters plus the colon
  // takes 5, so 27 blanks follow. A longer name that already fills the width gets its value right
  // after the colon.
  std::size_t width = gbk_length(line);
  if (width < kNameWidth) line.append(kNameWidth - width, ' ');
  line += value;
  return line;
}

std::string ServerConfig::render(const std::vector<ConfigItem>& items, const Layout& layout) {
  std::string text;
  std::size_t note = 0;
  // note only moves forward across calls, which works because parse_into stores the notes in
  // ascending order of items_before.
  auto flush_notes = [&](std::size_t items_written) {
    for (; note < layout.notes.size() && layout.notes[note].items_before <= items_written; ++note) {
      text += layout.notes[note].text;
      text += layout.newline;
    }
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    flush_notes(i);
    text += format_line(items[i].name, items[i].value);
    text += layout.newline;
  }
  // The largest size_t releases all notes still waiting, those after the last item. An item added
  // by set lands behind such trailing notes, because flush_notes runs before that item is written.
  flush_notes(static_cast<std::size_t>(-1));
  return text;
}

ServerConfig ServerConfig::parse(std::string_view text) {
  ServerConfig config;
  parse_into(text, config.items_, config.layout_);
  return config;
}

bool ServerConfig::load(const std::filesystem::path& file) {
  std::string bytes;
  if (!read_file_bytes(file, bytes)) return false;
  *this = parse(bytes);
  // This must follow the assignment above, which replaces every member, the included name and
  // items among them. If the main file cannot be read, the object keeps its former contents.
  included_name_ = get(kIncludeItem);
  if (included_name_.empty()) return true;
  std::string included_bytes;
  // A missing included file leaves only the main file's items.
  if (read_file_bytes(included_path(file, included_name_), included_bytes))
    parse_into(included_bytes, included_, included_layout_);
  return true;
}

std::string ServerConfig::to_text() const { return render(items_, layout_); }

bool ServerConfig::save(const std::filesystem::path& file) const {
  std::string text(kUtf8Bom);
  text += to_text();
  if (!write_file_atomic(file, text)) return false;
  // The main file is already written at this point, so a false result from here on means that only
  // the included file failed.
  if (!included_changed_ || included_name_.empty()) return true;
  std::string included(included_layout_.bom ? kUtf8Bom : std::string_view());
  included += render(included_, included_layout_);
  return write_file_atomic(included_path(file, included_name_), included);
}

std::string ServerConfig::get(std::string_view name, std::string_view fallback) const {
  if (const ConfigItem* item = find_item(items_, name)) return item->value;
  if (const ConfigItem* item = find_item(included_, name)) return item->value;
  return std::string(fallback);
}

// Searches in the same order as get, so the item changed is the one that get returns.
bool ServerConfig::set_existing(std::string_view name, std::string_view value) {
  if (ConfigItem* item = find_item(items_, name)) {
    item->value = value;
    return true;
  }
  if (ConfigItem* item = find_item(included_, name)) {
    item->value = value;
    included_changed_ = true;
    return true;
  }
  return false;
}

void ServerConfig::set(std::string_view name, std::string_view value) {
  if (!set_existing(name, value)) items_.push_back({std::string(name), std::string(value)});
}

Json ServerConfig::to_item_list() const {
  Json list = Json::array();
  for (const auto* items : {&items_, &included_})
    for (const auto& item : *items) list.push_back(Json{{"配置项", item.name}, {"配置值", item.value}});
  return list;
}

}  // namespace orvane
