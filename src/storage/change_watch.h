#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace orvane {

class Database;

// Tells a copy kept in memory that the database may have changed under it
// (another instance's commit, on PostgreSQL): at most once per interval, and
// by one caller at a time, the data version is compared with the one seen
// last. Inactive until watch() is called, before the copy is shared.
class ChangeWatch {
 public:
  static constexpr std::chrono::milliseconds kInterval{1000};

  void watch(Database& db, std::chrono::milliseconds interval = kInterval);
  bool active() const { return db_ != nullptr; }
  // True when the data version moved since the last time this said so.
  bool moved();

 private:
  Database* db_ = nullptr;
  std::int64_t interval_ms_ = kInterval.count();
  std::atomic<std::int64_t> next_check_{0};  // steady clock, milliseconds
  std::atomic<std::uint64_t> seen_{0};
};

}  // namespace orvane
