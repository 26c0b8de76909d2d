#pragma once
// Internal to the server: notice of changes in the site folder, so that what
// was resolved from it can be remembered until something there changes.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>

namespace orvane::web_detail {

class SiteWatch {
 public:
  SiteWatch();
  ~SiteWatch();
  SiteWatch(const SiteWatch&) = delete;
  SiteWatch& operator=(const SiteWatch&) = delete;

  // False where the platform offers no change notices: nothing may be remembered.
  bool available() const { return fd_ >= 0; }
  // Watches a folder for entries created, removed, renamed or written.
  bool watch(const std::filesystem::path& folder);
  // True when anything changed in a watched folder since the last call (or
  // the notices overflowed). The kernel queues a notice before the write that
  // caused it returns, so a request after a change always sees it.
  bool changed();

 private:
  int fd_ = -1;
  std::mutex mutex_;
  std::unordered_set<std::string> watched_;
};

}  // namespace orvane::web_detail
