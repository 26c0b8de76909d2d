#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

class Database;

// The failure windows a LoginThrottle decides by, each keyed by what it
// counts (an address, an account, an (account, address) pair). In this
// process, or (several instances on one PostgreSQL database) in table
// throttle_window, changed by write jobs, so every instance counts the
// failures sent to any of them.
class ThrottleStore {
 public:
  enum class Kind { Address = 0, Account = 1, Pair = 2 };
  using Key = std::pair<Kind, std::string>;
  struct Window {
    std::int64_t start = 0;
    int failures = 0;
    std::int64_t last_check = -1;  // second of the account's latest allowed check (logins)
    bool strained = false;         // an address whose check met a full hashing pool
  };

  virtual ~ThrottleStore() = default;
  virtual std::optional<Window> find(const Key& key) = 0;
  // One failure for each key; a window that ended starts again at now.
  virtual void count(const std::vector<Key>& keys, std::int64_t window, std::int64_t now) = 0;
  // Marks an address strained, its window starting now unless it holds failures.
  virtual void strain(const std::string& address, std::int64_t window, std::int64_t now) = 0;
  // Takes the account's one check of this second: false when another took it.
  virtual bool take_check(const std::string& account, std::int64_t now) = 0;
  virtual void erase(const Key& key) = 0;
};

std::shared_ptr<ThrottleStore> memory_throttle_store();
// scope names the throttle ("login", "sign_up", "card_code") in the shared table.
std::shared_ptr<ThrottleStore> database_throttle_store(Database& db, std::string scope);

// The table of database_throttle_store (created by the migrations on PostgreSQL).
inline constexpr const char* kCreateThrottleWindow = R"(CREATE TABLE IF NOT EXISTS throttle_window (
    scope      VARCHAR NOT NULL,
    kind       INTEGER NOT NULL,
    name       VARCHAR NOT NULL,
    start      BIGINT NOT NULL,
    failures   INTEGER NOT NULL,
    last_check BIGINT NOT NULL,
    strained   INTEGER NOT NULL,
    PRIMARY KEY (scope, kind, name)
);)";

}  // namespace orvane
