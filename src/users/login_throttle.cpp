/*
 * Decides whether a password or card-code check may go ahead, from failure counts kept in a shared
 * store. Callers ask first, run their check, and then record its outcome; the counts move only
 * through those record calls. Logins use the address, the account and the pair of both, while card
 * codes use the address and the key.
 */
#include "users/login_throttle.h"

#include <algorithm>

namespace orvane {

// With limit 5, a window of 900 seconds and a start at 1000, the fifth failure gives a wait of 600
// at time 1300 and 0 from 1900 on.
std::int64_t LoginThrottle::wait_of(Kind kind, const std::string& key, int limit, std::int64_t window,
                                    std::int64_t now) {
  const auto entry = store_->find({kind, key});
  if (!entry || entry->failures < limit) return 0;
  return std::max<std::int64_t>(0, entry->start + window - now);
}

// An entry whose window has run out counts as no failures, even while the store still holds it.
int LoginThrottle::failures_of(Kind kind, const std::string& key, std::int64_t window, std::int64_t now) {
  const auto entry = store_->find({kind, key});
  if (!entry || entry->start + window <= now) return 0;
  return entry->failures;
}

// The newline keeps joined names apart: without it "ab" with "1" and "a" with "b1" would give the
// same key.
std::string LoginThrottle::pair_key(const std::string& address, const std::string& account) {
  return account + '\n' + address;
}

LoginThrottle::Verdict LoginThrottle::check_login(const std::string& address, const std::string& account,
                                                  const Limits& limits, std::int64_t now) {
  Verdict verdict;
  const auto own = store_->find({Kind::Address, address});
  const std::int64_t address_wait =
      own && own->failures >= limits.per_address ? std::max<std::int64_t>(0, own->start + limits.window_seconds - now)
                                                 : 0;
  // The longer of the two waits applies, so the caller is not told to return while the other limit
  // still holds.
  verdict.wait_seconds =
      std::max(address_wait, wait_of(Kind::Pair, pair_key(address, account), limits.per_account,
                                     limits.window_seconds, now));
  if (verdict.wait_seconds > 0) return verdict;
  // A clean address is never slowed: the owner's own login gets through
  // whatever other addresses send.
  const bool live = own && own->start + limits.window_seconds > now;
  // An address leaves the clean state through a failure or a busy refusal within its current
  // window.
  if (!live || (own->failures == 0 && !own->strained)) return verdict;
  if (failures_of(Kind::Account, account, limits.window_seconds, now) < limits.per_account) return verdict;
  // Reached last on purpose: taking the slot uses it up, so logins refused or let through above
  // must not spend it.
  verdict.slowed = !store_->take_check(account, now);
  return verdict;
}

void LoginThrottle::record_login_failure(const std::string& address, const std::string& account,
                                         const Limits& limits, std::int64_t now) {
  store_->count({{Kind::Address, address}, {Kind::Account, account}, {Kind::Pair, pair_key(address, account)}},
                limits.window_seconds, now);
}

void LoginThrottle::record_login_busy(const std::string& address, const std::string& account, const Limits& limits,
                                      std::int64_t now) {
  // The address is marked as strained instead of counted, so a full pool does not bring it closer
  // to its own limit.
  store_->count({{Kind::Account, account}}, limits.window_seconds, now);
  store_->strain(address, limits.window_seconds, now);
}

void LoginThrottle::record_login_success(const std::string& address, const std::string& account) {
  // The address and account counts stay, so one good login does not wipe out failures at other
  // accounts.
  store_->erase({Kind::Pair, pair_key(address, account)});
}

std::int64_t LoginThrottle::wait_seconds(const std::string& address, const std::string& account,
                                         const Limits& limits, std::int64_t now) {
  return std::max(wait_of(Kind::Address, address, limits.per_address, limits.window_seconds, now),
                  wait_of(Kind::Account, account, limits.per_account, limits.window_seconds, now));
}

void LoginThrottle::record_failure(const std::string& address, const std::string& account, const Limits& limits,
                                   std::int64_t now) {
  store_->count({{Kind::Address, address}, {Kind::Account, account}}, limits.window_seconds, now);
}

void LoginThrottle::record_success(const std::string& account) { store_->erase({Kind::Account, account}); }

}  // namespace orvane
