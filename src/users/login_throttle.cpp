#include "users/login_throttle.h"

#include <algorithm>

namespace orvane {
namespace {

// Past this many keys, ended windows are swept before a new key is added, so
// a flood of made-up names cannot grow the maps without end.
constexpr std::size_t kSweepAbove = 4096;

}  // namespace

std::int64_t LoginThrottle::wait_of(const Windows& windows, const std::string& key, int limit,
                                    std::int64_t window, std::int64_t now) {
  auto it = windows.find(key);
  if (it == windows.end() || it->second.failures < limit) return 0;
  return std::max<std::int64_t>(0, it->second.start + window - now);
}

int LoginThrottle::failures_of(const Windows& windows, const std::string& key, std::int64_t window,
                               std::int64_t now) {
  auto it = windows.find(key);
  if (it == windows.end() || it->second.start + window <= now) return 0;
  return it->second.failures;
}

void LoginThrottle::count(Windows& windows, const std::string& key, std::int64_t window, std::int64_t now) {
  if (windows.size() > kSweepAbove && !windows.contains(key))
    std::erase_if(windows, [&](const auto& item) { return item.second.start + window <= now; });
  Window& entry = windows[key];
  if (entry.failures == 0 || entry.start + window <= now) entry = Window{now, 0, entry.last_check, false};
  ++entry.failures;
}

std::string LoginThrottle::pair_key(const std::string& address, const std::string& account) {
  return account + '\n' + address;
}

LoginThrottle::Verdict LoginThrottle::check_login(const std::string& address, const std::string& account,
                                                  const Limits& limits, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Verdict verdict;
  verdict.wait_seconds =
      std::max(wait_of(by_address_, address, limits.per_address, limits.window_seconds, now),
               wait_of(by_pair_, pair_key(address, account), limits.per_account, limits.window_seconds, now));
  if (verdict.wait_seconds > 0) return verdict;
  // A clean address is never slowed: the owner's own login gets through
  // whatever other addresses send.
  const auto own = by_address_.find(address);
  const bool strained = own != by_address_.end() && own->second.strained && own->second.start + limits.window_seconds > now;
  if (failures_of(by_address_, address, limits.window_seconds, now) == 0 && !strained) return verdict;
  auto account_entry = by_account_.find(account);
  if (account_entry == by_account_.end() ||
      failures_of(by_account_, account, limits.window_seconds, now) < limits.per_account)
    return verdict;
  if (account_entry->second.last_check >= now) {
    verdict.slowed = true;
    return verdict;
  }
  account_entry->second.last_check = now;
  return verdict;
}

void LoginThrottle::record_login_failure(const std::string& address, const std::string& account,
                                         const Limits& limits, std::int64_t now) {
  std::lock_guard lock(mutex_);
  count(by_address_, address, limits.window_seconds, now);
  count(by_account_, account, limits.window_seconds, now);
  count(by_pair_, pair_key(address, account), limits.window_seconds, now);
}

void LoginThrottle::record_login_busy(const std::string& address, const std::string& account, const Limits& limits,
                                      std::int64_t now) {
  std::lock_guard lock(mutex_);
  count(by_account_, account, limits.window_seconds, now);
  if (by_address_.size() > kSweepAbove && !by_address_.contains(address))
    std::erase_if(by_address_, [&](const auto& item) { return item.second.start + limits.window_seconds <= now; });
  Window& entry = by_address_[address];
  if (entry.start + limits.window_seconds <= now) entry = Window{now, 0, -1, false};
  if (entry.failures == 0 && !entry.strained) entry.start = now;
  entry.strained = true;
}

void LoginThrottle::record_login_success(const std::string& address, const std::string& account) {
  std::lock_guard lock(mutex_);
  by_pair_.erase(pair_key(address, account));
}

std::int64_t LoginThrottle::wait_seconds(const std::string& address, const std::string& account,
                                         const Limits& limits, std::int64_t now) {
  std::lock_guard lock(mutex_);
  return std::max(wait_of(by_address_, address, limits.per_address, limits.window_seconds, now),
                  wait_of(by_account_, account, limits.per_account, limits.window_seconds, now));
}

void LoginThrottle::record_failure(const std::string& address, const std::string& account, const Limits& limits,
                                   std::int64_t now) {
  std::lock_guard lock(mutex_);
  count(by_address_, address, limits.window_seconds, now);
  count(by_account_, account, limits.window_seconds, now);
}

void LoginThrottle::record_success(const std::string& account) {
  std::lock_guard lock(mutex_);
  by_account_.erase(account);
}

}  // namespace orvane
