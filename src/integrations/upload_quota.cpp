#include "integrations/upload_quota.h"

namespace orvane {

bool UploadQuota::take(std::int64_t user_id, std::uint64_t bytes, const Limits& limits, std::int64_t day) {
  std::lock_guard lock(mutex_);
  // Yesterday's counts are of no use: dropped as the first upload of a day comes.
  if (!used_.empty() && used_.begin()->second.day != day) std::erase_if(used_, [day](const auto& item) {
    return item.second.day != day;
  });
  Used& used = used_[user_id];
  if (used.day != day) used = Used{day, 0, 0};
  if (used.files + 1 > limits.files) return false;
  if (limits.bytes >= 0 && used.bytes + bytes > static_cast<std::uint64_t>(limits.bytes)) return false;
  ++used.files;
  used.bytes += bytes;
  return true;
}

}  // namespace orvane
