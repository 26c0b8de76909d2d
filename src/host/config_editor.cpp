/*
 * Lets an administrator view and change the server configuration while the shop runs. Each change
 * is checked against fixed rules and against the kind of value the built-in defaults suggest, then
 * applied in memory and saved to the file. The mutex guards the shared configuration object; the
 * checks take it themselves, so they run before the writing methods lock it. Listed connection
 * strings are masked, and a masked string that comes back unchanged is recognized and left alone.
 */
#include "host/config_editor.h"

#include <algorithm>
#include <array>
#include <regex>

#include "host/embedded_resources.h"
#include "storage/file_io.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {
namespace {

// Rewritten at every start from where the shop is installed.
constexpr std::array kFixedItems = {"数据库连接语句", "网页", "模板", "配置", "日志", "临时", "模块", "缓存-配置文件"};
// Numbers whose 0 would stop the server from working.
constexpr std::array kPositiveItems = {"线程数",   "网络线程数",        "超时时间", "保持连接时间",
                                       "SESSION时间", "数据库-连接池大小", "处理队列上限", "最大连接数"};
// The included file's items have no default text; their kinds are known here.
constexpr std::array kIncludedNumbers = {"数据库-连接池大小", "数据库-忙等待毫秒"};

// The PostgreSQL connection string may carry the database password: lists
// show it masked, and a masked value sent back keeps the stored one.
constexpr const char* kConnectionItem = "PostgreSQL连接";
constexpr const char* kMask = "******";

// Covers both forms of a libpq connection string. In the keyword form the value after "password="
// is replaced, including a quoted one with blanks or escaped quotes; in the URI form it is the
// part between the user's colon and the "@". The rest stays readable.
std::string masked_password(const std::string& conninfo) {
  static const std::regex keyword(R"((password\s*=\s*)('(\\.|[^'])*'|\S+))", std::regex::icase);
  static const std::regex uri(R"(^(postgres(ql)?://[^:/@]*:)[^@]*@)", std::regex::icase);
  return std::regex_replace(std::regex_replace(conninfo, keyword, std::string("$1") + kMask),
                            uri, std::string("$1") + kMask + "@");
}

// Signs, blanks and empty text are refused. Eighteen digits always fit a 64-bit integer, so the
// later conversion cannot overflow.
bool all_digits(std::string_view text) {
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <std::size_t N>
bool listed(const std::array<const char*, N>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const char* item) { return name == item; });
}

bool known(const std::vector<ConfigItem>& items, const std::string& name) {
  return std::any_of(items.begin(), items.end(), [&](const ConfigItem& i) { return i.name == name; });
}

}  // namespace

ConfigEditor::ConfigEditor(ServerConfig& config, std::filesystem::path file)
    : config_(config), file_(std::move(file)), defaults_(ServerConfig::parse(resources::default_server_config())) {}

std::vector<ConfigItem> ConfigEditor::items() const {
  std::lock_guard lock(mutex_);
  // A copy, so masking changes the answer and not the stored connection string.
  std::vector<ConfigItem> all = config_.items();
  all.insert(all.end(), config_.included_items().begin(), config_.included_items().end());
  for (auto& item : all)
    if (item.name == kConnectionItem) item.value = masked_password(item.value);
  return all;
}

std::string ConfigEditor::get(const std::string& name) const {
  std::lock_guard lock(mutex_);
  // Returns the stored value as it is, without the mask that items() applies.
  return config_.get(name);
}

// Returns the reason a change is refused, or nullopt when it may be made. The rules run from the
// most specific to the general ones, and an item that matches none of them accepts any single-line
// text.
std::optional<std::string> ConfigEditor::refusal(const std::string& name, const std::string& value) const {
  {
    std::lock_guard lock(mutex_);
    if (!known(config_.items(), name) && !known(config_.included_items(), name))
      return format_text("没有这个配置项：{1}", {name});
  }
  if (value.find_first_of("\r\n") != std::string::npos) return std::string("配置值不能包含换行");
  if (listed(kFixedItems, name)) return format_text("{1} 由程序每次启动时自动设置，不能修改", {name});
  if (name == "端口") {
    // Text that is not a number becomes 0 and fails the same range test as "70000".
    const std::int64_t port = all_digits(value) ? to_int64(value) : 0;
    if (port < 1 || port > 65535) return std::string("端口必须是 1 到 65535 之间的整数");
    return std::nullopt;
  }
  if (name == "编码" && !iequals(value, "UTF-8")) return std::string("编码只能是 UTF-8");
  if (name == std::string(ServerConfig::kIncludeItem) &&
      (value.empty() || value.find_first_of("/\\") != std::string::npos || value == "." || value == ".."))
    return std::string("包含文件只能是 配置 文件夹中的文件名");
  // The default's text decides the kind: 真 or 假 makes a switch, digits make a number.
  const std::string fallback = defaults_.get(name);
  if (fallback == "真" || fallback == "假") {
    if (value != "真" && value != "假") return format_text("{1} 只能填写 真 或 假", {name});
    return std::nullopt;
  }
  // For example 数据库-连接池大小 is in both lists, so "0" is refused with minimum 1, while 数据库-忙等待毫秒
  // accepts "0".
  if (all_digits(fallback) || listed(kIncludedNumbers, name)) {
    const bool positive = listed(kPositiveItems, name);
    if (!all_digits(value) || (positive && to_int64(value) < 1))
      return format_text("{1} 必须是不小于 {2} 的整数", {name, positive ? "1" : "0"});
  }
  return std::nullopt;
}

Result<Done> ConfigEditor::set(const std::vector<std::pair<std::string, std::string>>& changes) {
  // Every change is checked before the first is applied, so one refusal leaves the configuration
  // untouched.
  for (const auto& [name, value] : changes)
    if (auto why = refusal(name, value)) return fail(kInvalid, *why);
  std::lock_guard lock(mutex_);
  // Kept for the failed save below, so that memory does not run ahead of the file.
  ServerConfig before = config_;
  for (const auto& [name, value] : changes) {
    // If the stored string has password=abc, the list shows password=******; getting exactly that
    // back means "not edited", and storing it would lose the real password.
    if (name == kConnectionItem && value.find(kMask) != std::string::npos &&
        value == masked_password(config_.get(name)))
      continue;
    config_.set_existing(name, value);
  }
  if (!config_.save(file_)) {
    config_ = std::move(before);
    return fail(kInternal, kSaveFailed);
  }
  return Done{kSaved};
}

Result<Done> ConfigEditor::set_port(const std::string& input) {
  // Blank input means port 80; the rest goes through the same checks as any other change.
  const std::string port = trim(input).empty() ? "80" : trim(input);
  return set("端口", port);
}

Result<Done> ConfigEditor::restore_defaults() {
  std::string text(kUtf8Bom);
  std::string_view carried = resources::default_server_config();
  // Strips a mark the built-in text may already have, so the file starts with exactly one.
  if (carried.starts_with(kUtf8Bom)) carried.remove_prefix(kUtf8Bom.size());
  text += carried;
  std::lock_guard lock(mutex_);
  if (!write_file_atomic(file_, text)) return fail(kInternal, kSaveFailed);
  ServerConfig reloaded;
  // The configuration in use is replaced only by a file that loads; otherwise the previous values
  // stay in memory.
  if (reloaded.load(file_)) config_ = std::move(reloaded);
  return Done{kRestored};
}

}  // namespace orvane
