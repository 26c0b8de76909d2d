#pragma once
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace orvane {

// Uploads a user may store in one day (local calendar day of the shop's
// clock): a number of files and a number of bytes. Counted in memory; the
// administrator is never held to it (the caller does not ask).
class UploadQuota {
 public:
  struct Limits {
    std::int64_t files = 50;
    std::int64_t bytes = 100ll * 1024 * 1024;
  };

  // Counts one file of `bytes` for the user and says whether it fits today.
  // A file that does not fit is not counted.
  bool take(std::int64_t user_id, std::uint64_t bytes, const Limits& limits, std::int64_t day);

 private:
  struct Used {
    std::int64_t day = 0;
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
  };
  std::mutex mutex_;
  std::unordered_map<std::int64_t, Used> used_;
};

}  // namespace orvane
