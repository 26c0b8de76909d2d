#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

class IniFile;

// The maker's announcements shown in the back end. Each is cached in a file
// beside the data and fetched again when the cache is older than 30 days or
// empty. An outside call: the administrator waits for it.
enum class Announcement { BannedGoods, Platform, CodePay, CloudWechat };

class AnnouncementCache {
 public:
  AnnouncementCache(std::filesystem::path data_dir, IniFile& config_ini)
      : data_dir_(std::move(data_dir)), config_ini_(config_ini) {}

  // The cached text, refreshed first when it is due. A page that cannot be
  // fetched leaves the cache and its refresh time as they were; the failure
  // is remembered for a minute (per address), and a caller arriving while a
  // fetch runs takes the cached text instead of waiting. No lock is held
  // during a fetch.
  std::string text(Announcement which);

  static constexpr std::int64_t kFailureSeconds = 60;

 private:
  std::filesystem::path data_dir_;
  IniFile& config_ini_;
  std::mutex mutex_;  // the two maps below
  std::map<std::string, std::int64_t> failed_at_;  // address → time of its last failed fetch
  std::set<std::string> fetching_;                 // addresses being fetched now
};

// The text content of the first element whose class list holds class_name;
// empty when there is none.
std::string first_text_of_class(std::string_view html, std::string_view class_name);

}  // namespace orvane
