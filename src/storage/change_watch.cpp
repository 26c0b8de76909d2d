/*
 * Polling is driven by the callers themselves: moved() reads the data version once its deadline
 * has passed and reports a difference from the version that watch() stored first.
 */
#include "storage/change_watch.h"

#include "storage/database.h"

namespace orvane {

void ChangeWatch::watch(Database& db, std::chrono::milliseconds interval) {
  db_ = &db;
  interval_ms_ = interval.count();
  seen_.store(db.data_version(), std::memory_order_relaxed);
}

bool ChangeWatch::moved() {
  if (db_ == nullptr) return false;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  std::int64_t due = next_check_.load(std::memory_order_relaxed);
  if (now < due) return false;
  // Of callers that read the same deadline, one moves it, say from 5000 to 6300 when now is 5300;
  // the others return false without querying.
  if (!next_check_.compare_exchange_strong(due, now + interval_ms_, std::memory_order_relaxed)) return false;
  const std::uint64_t version = db_->data_version();
  return seen_.exchange(version, std::memory_order_relaxed) != version;
}

}  // namespace orvane
