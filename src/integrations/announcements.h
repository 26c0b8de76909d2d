#pragma once
#include <filesystem>
#include <mutex>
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
  // fetched leaves the cache and its refresh time as they were, so the next
  // call tries again.
  std::string text(Announcement which);

 private:
  std::filesystem::path data_dir_;
  IniFile& config_ini_;
  std::mutex mutex_;  // one refresh at a time
};

// The text content of the first element whose class list holds class_name;
// empty when there is none.
std::string first_text_of_class(std::string_view html, std::string_view class_name);

}  // namespace orvane
