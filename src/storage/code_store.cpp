/*
 * Two stores keep one-time codes under the pair of purpose and digest: a map guarded by a mutex,
 * and a database table reached through Database. In both, put() first clears out expired codes,
 * peek() reads without consuming, and take() removes the code as it hands back the value. The map
 * relies on its lock to give a code to one taker, the table on the count of deleted rows.
 */
#include "storage/code_store.h"

#include <map>
#include <mutex>
#include <utility>

#include "storage/database.h"
#include "util/log.h"

namespace orvane {
namespace {

class MemoryCodeStore final : public CodeStore {
 public:
  void put(const std::string& purpose, const std::string& digest, const std::string& value, std::int64_t expires,
           std::int64_t now) override {
    std::lock_guard lock(mutex_);
    // A code is still live in the second it expires: with expires 100 it survives now 100 and is
    // dropped at 101. The other methods draw the same line.
    std::erase_if(codes_, [now](const auto& item) { return item.second.expires < now; });
    // Putting the same purpose and digest again replaces the value and expiry.
    codes_[{purpose, digest}] = Entry{value, expires};
  }

  std::optional<std::string> peek(const std::string& purpose, const std::string& digest,
                                  std::int64_t now) override {
    std::lock_guard lock(mutex_);
    auto it = codes_.find({purpose, digest});
    if (it == codes_.end() || it->second.expires < now) return std::nullopt;
    return it->second.value;
  }

  std::optional<std::string> take(const std::string& purpose, const std::string& digest,
                                  const std::optional<std::string>& expected, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    auto it = codes_.find({purpose, digest});
    // A wrong expected value returns before the erase, so the entry stays for a later take.
    if (it == codes_.end() || (expected && it->second.value != *expected)) return std::nullopt;
    Entry entry = std::move(it->second);
    codes_.erase(it);
    // Checked after the erase, so an expired code is refused and also leaves the map.
    if (entry.expires < now) return std::nullopt;
    return std::move(entry.value);
  }

  void remove(const std::string& purpose, const std::string& digest) override {
    std::lock_guard lock(mutex_);
    codes_.erase({purpose, digest});
  }

 private:
  struct Entry {
    std::string value;
    std::int64_t expires = 0;
  };
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry> codes_;
};

class DatabaseCodeStore final : public CodeStore {
 public:
  explicit DatabaseCodeStore(Database& db) : db_(db) {}

  void put(const std::string& purpose, const std::string& digest, const std::string& value, std::int64_t expires,
           std::int64_t now) override {
    // The delete comes first so that an expired row with the same purpose and digest cannot block
    // the insert through the primary key. A live one does block it: the old value stays, and the
    // caller learns of the failure only from the log.
    const auto outcome = db_.write([&](Connection& conn) {
      return conn.execute("DELETE FROM one_time_code WHERE expires < ?", {now}) &&
             conn.execute("INSERT INTO one_time_code (purpose, digest, value, expires) VALUES (?, ?, ?, ?)",
                          {purpose, digest, value, expires});
    });
    if (outcome != WriteOutcome::Committed) log_error("一次性验证码保存失败：" + purpose);
  }

  std::optional<std::string> peek(const std::string& purpose, const std::string& digest,
                                  std::int64_t now) override {
    auto row = db_.first_row("SELECT value FROM one_time_code WHERE purpose = ? AND digest = ? AND expires >= ?",
                             {purpose, digest, now});
    if (!row) return std::nullopt;
    return (*row)["value"].get<std::string>();
  }

  std::optional<std::string> take(const std::string& purpose, const std::string& digest,
                                  const std::optional<std::string>& expected, std::int64_t now) override {
    std::string value;
    // A given value needs no read beforehand, since the DELETE compares it. Without one, the value
    // is read first and then serves as the guard.
    if (expected) {
      value = *expected;
    } else {
      auto found = peek(purpose, digest, now);
      if (!found) return std::nullopt;
      value = std::move(*found);
    }
    // Of two instances taking the same code, only one deletes its row.
    const std::int64_t changed = db_.execute_changes(
        "DELETE FROM one_time_code WHERE purpose = ? AND digest = ? AND value = ? AND expires >= ?",
        {purpose, digest, value, now});
    // No row matches when the code is missing, expired or holds another value, or when it was
    // taken between the peek and this delete.
    if (changed != 1) return std::nullopt;
    return value;
  }

  void remove(const std::string& purpose, const std::string& digest) override {
    db_.execute("DELETE FROM one_time_code WHERE purpose = ? AND digest = ?", {purpose, digest});
  }

 private:
  Database& db_;
};

}  // namespace

std::shared_ptr<CodeStore> memory_code_store() { return std::make_shared<MemoryCodeStore>(); }
// The store keeps a reference to db, which must outlive every copy of the returned pointer.
std::shared_ptr<CodeStore> database_code_store(Database& db) { return std::make_shared<DatabaseCodeStore>(db); }

}  // namespace orvane
