#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "storage/throttle_store.h"

namespace orvane {

// Failed password checks, each counted in a window that starts with its first
// failure. Logins count per address and per (account, address): an address
// that reached a limit is refused before any password is hashed, while
// failures sent from elsewhere never close an account to a clean address.
// An account that many addresses fail at is only slowed: at most one password
// check a second from addresses that have failed before, refused at once (no
// caller waits), and none for callers from an address without failures.
// Refill-card codes use the simpler per address and per key form. The
// windows live in a ThrottleStore: this process's, or the database shared by
// every instance.
class LoginThrottle {
 public:
  explicit LoginThrottle(std::shared_ptr<ThrottleStore> store = memory_throttle_store())
      : store_(std::move(store)) {}

  struct Limits {
    int per_address = 20;
    int per_account = 5;  // per (account, address) for logins; per key for card codes
    std::int64_t window_seconds = 15 * 60;
  };

  struct Verdict {
    std::int64_t wait_seconds = 0;  // > 0: refused for this long (a limit was reached)
    bool slowed = false;            // refused for a second: the account's check of this second is taken
    bool allowed() const { return wait_seconds <= 0 && !slowed; }
  };

  // Logins: checked before the password is. An allowed check of an attacked
  // account takes that account's slot of this second.
  Verdict check_login(const std::string& address, const std::string& account, const Limits& limits,
                      std::int64_t now);
  void record_login_failure(const std::string& address, const std::string& account, const Limits& limits,
                            std::int64_t now);
  // A good password clears the count of its (account, address) only.
  void record_login_success(const std::string& address, const std::string& account);
  // A check refused because the hashing pool was full: no failure, yet the
  // address is no longer clean and the account counts as attacked, so a
  // flood that only ever meets "busy" is slowed like one that fails.
  void record_login_busy(const std::string& address, const std::string& account, const Limits& limits,
                         std::int64_t now);

  // Card codes: seconds until the address and the key may try again; 0 when allowed.
  std::int64_t wait_seconds(const std::string& address, const std::string& account, const Limits& limits,
                            std::int64_t now);
  void record_failure(const std::string& address, const std::string& account, const Limits& limits,
                      std::int64_t now);
  // A good code clears the key's count (not the address's, or one own key
  // would reset the count of an address guessing others).
  void record_success(const std::string& account);

 private:
  using Kind = ThrottleStore::Kind;
  std::int64_t wait_of(Kind kind, const std::string& key, int limit, std::int64_t window, std::int64_t now);
  int failures_of(Kind kind, const std::string& key, std::int64_t window, std::int64_t now);
  static std::string pair_key(const std::string& address, const std::string& account);

  std::shared_ptr<ThrottleStore> store_;
};

}  // namespace orvane
