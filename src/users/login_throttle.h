#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane {

// Failed password checks counted per client address and per account name,
// each in a window that starts with its first failure. A key that reached its
// limit is refused until its window ends, before any password is hashed.
class LoginThrottle {
 public:
  struct Limits {
    int per_address = 20;
    int per_account = 5;
    std::int64_t window_seconds = 15 * 60;
  };

  // Seconds until the address and the account may try again; 0 when allowed.
  std::int64_t wait_seconds(const std::string& address, const std::string& account, const Limits& limits,
                            std::int64_t now);
  void record_failure(const std::string& address, const std::string& account, const Limits& limits,
                      std::int64_t now);
  // A good password clears the account's count (not the address's, or one
  // own account would reset the count of an address guessing others).
  void record_success(const std::string& account);

 private:
  struct Window {
    std::int64_t start = 0;
    int failures = 0;
  };
  using Windows = std::unordered_map<std::string, Window>;
  static std::int64_t wait_of(const Windows& windows, const std::string& key, int limit, std::int64_t window,
                              std::int64_t now);
  static void count(Windows& windows, const std::string& key, std::int64_t window, std::int64_t now);

  std::mutex mutex_;
  Windows by_address_;
  Windows by_account_;
};

}  // namespace orvane
