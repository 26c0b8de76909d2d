/*
 * Keeps failure windows either in this process's maps or in rows of a shared table, behind one
 * interface. In both forms a window has a fixed length from its start, has ended once start +
 * window <= now, and starts afresh at the next failure after that. The window length comes with
 * each call and is not stored, so callers must pass the same one for the same throttle. find
 * returns what is stored without judging its age, which leaves that to the caller.
 */
#include "storage/throttle_store.h"

#include <array>
#include <mutex>
#include <unordered_map>

#include "storage/database.h"
#include "util/log.h"

namespace orvane {
namespace {

// Past this many keys, ended windows are swept before a new key is added, so
// a flood of made-up names cannot grow the maps without end.
constexpr std::size_t kSweepAbove = 4096;

// One mutex covers all three maps, and each public method holds it throughout, so a check and the
// change that follows cannot be split by another thread.
class MemoryThrottleStore final : public ThrottleStore {
 public:
  std::optional<Window> find(const Key& key) override {
    std::lock_guard lock(mutex_);
    const auto& windows = map(key.first);
    auto it = windows.find(key.second);
    if (it == windows.end()) return std::nullopt;
    // Returned as a copy, so the caller can use it after the lock is gone.
    return it->second;
  }

  void count(const std::vector<Key>& keys, std::int64_t window, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    for (const auto& [kind, name] : keys) {
      Window& entry = slot(map(kind), name, window, now);
      // A new entry has no failures and so starts here, as does one that was only strained, which
      // loses that mark. With start 1000 and window 900, a failure at 1899 still adds to the old
      // count and one at 1900 begins again at 1. last_check is carried over so that a restart does
      // not free a second check in the same second.
      if (entry.failures == 0 || entry.start + window <= now) entry = Window{now, 0, entry.last_check, false};
      ++entry.failures;
    }
  }

  void strain(const std::string& address, std::int64_t window, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    Window& entry = slot(map(Kind::Address), address, window, now);
    if (entry.start + window <= now) entry = Window{now, 0, -1, false};
    // Only an unused entry gets its start moved; repeated strains leave a running window's end
    // where it was.
    if (entry.failures == 0 && !entry.strained) entry.start = now;
    entry.strained = true;
  }

  bool take_check(const std::string& account, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    auto& windows = map(Kind::Account);
    auto it = windows.find(account);
    // last_check begins at -1, so the first check passes. An account without an entry gets false,
    // and none is created for it.
    if (it == windows.end() || it->second.last_check >= now) return false;
    it->second.last_check = now;
    return true;
  }

  void erase(const Key& key) override {
    std::lock_guard lock(mutex_);
    map(key.first).erase(key.second);
  }

 private:
  using Windows = std::unordered_map<std::string, Window>;
  // The enum values index maps_, so a new Kind needs a larger array.
  Windows& map(Kind kind) { return maps_[static_cast<std::size_t>(kind)]; }
  // The sweep runs before the reference is taken, as erasing could otherwise remove the entry it
  // points to. Windows still running are kept even above the threshold.
  static Window& slot(Windows& windows, const std::string& name, std::int64_t window, std::int64_t now) {
    if (windows.size() > kSweepAbove && !windows.contains(name))
      std::erase_if(windows, [&](const auto& item) { return item.second.start + window <= now; });
    return windows[name];
  }

  std::mutex mutex_;
  std::array<Windows, 3> maps_;
};

// Holds no state of its own beyond the scope, so stores with the same scope on one database share
// their windows. The Database is held by reference and must outlive the store.
class DatabaseThrottleStore final : public ThrottleStore {
 public:
  DatabaseThrottleStore(Database& db, std::string scope) : db_(db), scope_(std::move(scope)) {}

  std::optional<Window> find(const Key& key) override {
    auto row = db_.first_row(
        "SELECT start, failures, last_check, strained FROM throttle_window WHERE scope = ? AND kind = ? AND name = ?",
        {scope_, static_cast<int>(key.first), key.second});
    if (!row) return std::nullopt;
    Window window;
    window.start = (*row)["start"].get<std::int64_t>();
    window.failures = static_cast<int>((*row)["failures"].get<std::int64_t>());
    window.last_check = (*row)["last_check"].get<std::int64_t>();
    window.strained = (*row)["strained"].get<std::int64_t>() != 0;
    return window;
  }

  void count(const std::vector<Key>& keys, std::int64_t window, std::int64_t now) override {
    // ?5 is the window, ?4 now: an ended window starts again with this failure.
    constexpr const char* kCount =
        "INSERT INTO throttle_window (scope, kind, name, start, failures, last_check, strained) "
        "VALUES (?1, ?2, ?3, ?4, 1, -1, 0) ON CONFLICT (scope, kind, name) DO UPDATE SET "
        "start = CASE WHEN throttle_window.failures = 0 OR throttle_window.start + ?5 <= ?4 THEN ?4 "
        "ELSE throttle_window.start END, "
        "strained = CASE WHEN throttle_window.failures = 0 OR throttle_window.start + ?5 <= ?4 THEN 0 "
        "ELSE throttle_window.strained END, "
        "failures = CASE WHEN throttle_window.failures = 0 OR throttle_window.start + ?5 <= ?4 THEN 1 "
        "ELSE throttle_window.failures + 1 END";
    // The delete clears ended rows of the whole scope, not just those of the given keys. In the
    // upsert each CASE reads the row as it was before the update, so the order of the assignments
    // does not matter. The caller is not told of a failed write; it is only logged.
    const auto outcome = db_.write([&](Connection& conn) {
      if (!conn.execute("DELETE FROM throttle_window WHERE scope = ? AND start + ? <= ?", {scope_, window, now}))
        return false;
      for (const auto& [kind, name] : keys)
        if (!conn.execute(kCount, {scope_, static_cast<int>(kind), name, now, window})) return false;
      return true;
    });
    if (outcome != WriteOutcome::Committed) log_error("失败次数保存失败：" + scope_);
  }

  void strain(const std::string& address, std::int64_t window, std::int64_t now) override {
    // An ended window drops its failures and restarts at now. One with failures or an earlier
    // strain keeps its start, as in the memory form.
    constexpr const char* kStrain =
        "INSERT INTO throttle_window (scope, kind, name, start, failures, last_check, strained) "
        "VALUES (?1, ?2, ?3, ?4, 0, -1, 1) ON CONFLICT (scope, kind, name) DO UPDATE SET "
        "failures = CASE WHEN throttle_window.start + ?5 <= ?4 THEN 0 ELSE throttle_window.failures END, "
        "start = CASE WHEN throttle_window.start + ?5 <= ?4 OR "
        "(throttle_window.failures = 0 AND throttle_window.strained = 0) THEN ?4 ELSE throttle_window.start END, "
        "strained = 1";
    if (!db_.execute(kStrain, {scope_, static_cast<int>(Kind::Address), address, now, window}))
      log_error("失败次数保存失败：" + scope_);
  }

  bool take_check(const std::string& account, std::int64_t now) override {
    // Of the instances checking this account in this second, one changes the row.
    return db_.execute_changes(
               "UPDATE throttle_window SET last_check = ? WHERE scope = ? AND kind = ? AND name = ? AND last_check < ?",
               {now, scope_, static_cast<int>(Kind::Account), account, now}) == 1;
  }

  void erase(const Key& key) override {
    db_.execute("DELETE FROM throttle_window WHERE scope = ? AND kind = ? AND name = ?",
                {scope_, static_cast<int>(key.first), key.second});
  }

 private:
  Database& db_;
  std::string scope_;
};

}  // namespace

// Each call makes separate maps, so callers that should count together must share the pointer.
std::shared_ptr<ThrottleStore> memory_throttle_store() { return std::make_shared<MemoryThrottleStore>(); }
std::shared_ptr<ThrottleStore> database_throttle_store(Database& db, std::string scope) {
  return std::make_shared<DatabaseThrottleStore>(db, std::move(scope));
}

}  // namespace orvane
