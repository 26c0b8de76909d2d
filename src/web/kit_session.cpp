/*
 * Keeps session values in memory, each session with an expiry that moves forward when it is used.
 * create hands out the id, and exists, get and set renew the expiry. Expired entries go when
 * exists or get meets them, in a sweep during create, or through purge_expired. The public methods
 * below all take the same mutex.
 */
#include "web/kit_session.h"

#include "util/random_text.h"

namespace orvane {

namespace {

constexpr size_t kIdBytes = 24;          // 48 hex characters
constexpr size_t kPurgeEvery = 1024;     // creations between sweeps of expired entries

}  // namespace

// Zero or less becomes one minute. Sessions already open keep their expiry until exists, get or
// set next renews it.
void KitSessionStore::set_lifetime_minutes(int minutes) {
  std::lock_guard lock(mutex_);
  minutes_ = minutes > 0 ? minutes : 1;
}

std::string KitSessionStore::create() {
  std::string id = random_hex(kIdBytes);
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // Counted per thread, so the sweep comes at every 1024th creation made by the same thread.
  static thread_local size_t created = 0;
  if (++created % kPurgeEvery == 0) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      // erase returns the next iterator, so the loop never steps from a removed entry.
      it = it->second.expires < now ? entries_.erase(it) : std::next(it);
    }
  }
  Entry& entry = entries_[id];
  entry.expires = now + std::chrono::minutes(minutes_);
  return id;
}

bool KitSessionStore::exists(const std::string& id) {
  if (id.empty()) return false;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (it->second.expires < now) {
    entries_.erase(it);
    return false;
  }
  it->second.expires = now + std::chrono::minutes(minutes_);
  return true;
}

std::string KitSessionStore::get(const std::string& id, std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return {};
  const auto now = std::chrono::steady_clock::now();
  if (it->second.expires < now) {
    entries_.erase(it);
    return {};
  }
  it->second.expires = now + std::chrono::minutes(minutes_);
  auto value = it->second.values.find(std::string(key));
  // A missing key and a value that is not a string both read as empty, just like an unknown
  // session.
  if (value == it->second.values.end() || !value->is_string()) return {};
  return value->get<std::string>();
}

void KitSessionStore::set(const std::string& id, std::string_view key, std::string_view value) {
  if (id.empty()) return;
  std::lock_guard lock(mutex_);
  // An id the store does not hold gets a new entry here, so set needs no earlier create.
  Entry& entry = entries_[id];
  entry.expires = std::chrono::steady_clock::now() + std::chrono::minutes(minutes_);
  entry.values[std::string(key)] = std::string(value);
}

void KitSessionStore::erase(const std::string& id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

void KitSessionStore::purge_expired() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->second.expires < now ? entries_.erase(it) : std::next(it);
  }
}

}  // namespace orvane
