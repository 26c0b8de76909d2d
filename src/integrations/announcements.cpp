/*
 * Serves announcement texts from cache files and refreshes a stale one from its web page, keeping
 * the text of one element by class. The cache text and its refresh time are checked first, then
 * the address, then under the lock whether a recent failure or a running fetch rules out another
 * try. The fetch itself runs unlocked, and its outcome is recorded under the lock before the file
 * is written. Whatever fails on the way, the caller gets the old cached text, which may be empty.
 */
#include "integrations/announcements.h"

#include <gumbo.h>

#include "integrations/http_fetch.h"
#include "storage/file_io.h"
#include "storage/ini_file.h"
#include "storage/program_settings.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/strings.h"

namespace orvane {
namespace {

constexpr std::int64_t kRefreshSeconds = 2592000;  // 30 days
constexpr int kFetchSeconds = 15;

struct AnnouncementSource {
  const char* cache_file;   // in the data folder
  const char* refresh_key;  // Config.ini section "Config": unix seconds of the last fetch
  const char* address_key;  // program setting: the page to fetch ("" = none)
};

AnnouncementSource source_of(Announcement which) {
  switch (which) {
    case Announcement::BannedGoods:
      return {"禁售类目.html", "禁售类目", "公告地址_禁售类目"};
    case Announcement::Platform:
      return {"平台公告.html", "平台公告", "公告地址_平台公告"};
    case Announcement::CodePay:
      return {"码支付公告.html", "码支付公告", "公告地址_码支付公告"};
    case Announcement::CloudWechat:
      // Leaves the switch for the return below it, which also gives the function a result on every
      // path.
      break;
  }
  return {"云挂微信.html", "设置_云挂微信", "公告地址_云挂微信"};
}

bool has_class(const GumboElement& element, std::string_view class_name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, "class");
  if (attribute == nullptr) return false;
  std::string_view classes(attribute->value);
  std::size_t at = 0;
  while (at < classes.size()) {
    // Compares whole names between blanks, so "pct t_f" holds t_f but "t_fsz" does not.
    const std::size_t start = classes.find_first_not_of(" \t\r\n\f", at);
    if (start == std::string_view::npos) break;
    std::size_t end = classes.find_first_of(" \t\r\n\f", start);
    if (end == std::string_view::npos) end = classes.size();
    if (classes.substr(start, end - start) == class_name) return true;
    at = end;
  }
  return false;
}

void append_text(const GumboNode* node, std::string& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
    out += node->v.text.text;
    return;
  }
  // Comments and other node kinds add nothing; elements and templates share the element member of
  // the union and so can be walked alike.
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) append_text(static_cast<const GumboNode*>(children.data[i]), out);
}

// Depth first, in document order.
const GumboNode* find_class(const GumboNode* node, std::string_view class_name) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return nullptr;
  if (has_class(node->v.element, class_name)) return node;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i)
    if (auto found = find_class(static_cast<const GumboNode*>(children.data[i]), class_name)) return found;
  return nullptr;
}

}  // namespace

std::string first_text_of_class(std::string_view html, std::string_view class_name) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::string text;
  if (const GumboNode* found = find_class(output->root, class_name)) append_text(found, text);
  // The nodes belong to the parser output, so the text has to be copied out before this call frees
  // them.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return text;
}

std::string AnnouncementCache::text(Announcement which) {
  const AnnouncementSource source = source_of(which);
  const std::filesystem::path file = data_dir_ / source.cache_file;
  std::string cached;
  if (!read_file_bytes(file, cached)) cached.clear();
  const std::int64_t refreshed = to_int64(config_ini_.read(source.refresh_key));
  const std::int64_t age = current_time() - refreshed;
  // The age is negative when the clock was set back after the last refresh. The lower bound makes
  // a refresh time more than 30 days ahead count as stale, otherwise the cache would stay in use
  // until that time had passed.
  if (!cached.empty() && age <= kRefreshSeconds && age >= -kRefreshSeconds) return cached;

  const std::string address = program_setting(config_ini_, source.address_key);
  if (address.empty()) return cached;
  {
    std::lock_guard lock(mutex_);
    const auto failed = failed_at_.find(address);
    // A failure 59 seconds old still answers from the cache, one 60 seconds old allows a new try.
    if (failed != failed_at_.end() && current_time() - failed->second < kFailureSeconds) return cached;
    // The insert both tests and claims the address in one step under the lock; it reports false
    // when another thread is already fetching it.
    if (!fetching_.insert(address).second) return cached;
  }
  FetchOptions fetch;
  fetch.url = address;
  fetch.timeout_seconds = kFetchSeconds;
  const std::string page = http_fetch(fetch);
  // An error page could contain the class too, so its text is used only after a 2xx status.
  const std::string text = fetch.status.starts_with("2") ? first_text_of_class(page, "t_f") : std::string();
  {
    std::lock_guard lock(mutex_);
    fetching_.erase(address);
    // A page that loads but has no such element, or an empty one, counts as a failure as well.
    if (text.empty()) {
      failed_at_[address] = current_time();
    } else {
      failed_at_.erase(address);
    }
  }
  if (text.empty()) {
    log_error("公告获取失败：" + address + " " + fetch.status);
    return cached;
  }
  // The refresh time is written only once the file is stored. If the write fails the cache stays
  // due, and this caller still gets the new text.
  if (write_file_atomic(file, text)) config_ini_.write(source.refresh_key, std::to_string(current_time()));
  return text;
}

}  // namespace orvane
