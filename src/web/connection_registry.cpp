/*
 * Tracks open connections so that a cap per address and a cap in all can be applied. add counts a
 * connection against its address, set_idle marks whether it may be closed, and make_room drops the
 * one idle longest once the total reaches the cap. The entries and the address counts share one
 * mutex and must change together, so remove and make_room both go through erase_locked.
 */
#include "web/connection_registry.h"

namespace orvane::web_detail {

bool ConnectionRegistry::add(const std::shared_ptr<RegisteredConnection>& connection, const std::string& address,
                             std::size_t per_address) {
  std::lock_guard lock(mutex_);
  if (per_address > 0) {
    auto& count = per_address_[address];
    if (count >= per_address) return false;
    ++count;
  }
  // A new entry starts idle, so it can be evicted before its first header. With per_address 0 it
  // is not counted, and erase_locked leaves the address counts alone.
  entries_[connection.get()] = Entry{connection, address, per_address > 0, std::chrono::steady_clock::now()};
  return true;
}

void ConnectionRegistry::remove(const RegisteredConnection* connection) {
  std::lock_guard lock(mutex_);
  erase_locked(connection);
}

void ConnectionRegistry::set_idle(const RegisteredConnection* connection, bool idle) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(connection);
  if (it == entries_.end()) return;
  if (idle) {
    it->second.idle_since = std::chrono::steady_clock::now();
  } else {
    it->second.idle_since.reset();
  }
}

bool ConnectionRegistry::make_room(std::size_t cap) {
  std::shared_ptr<RegisteredConnection> victim;
  {
    std::lock_guard lock(mutex_);
    if (cap == 0 || entries_.size() < cap) return true;
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!it->second.idle_since) continue;
      if (oldest == entries_.end() || *it->second.idle_since < *oldest->second.idle_since) oldest = it;
    }
    if (oldest == entries_.end()) return false;
    victim = oldest->second.connection.lock();
    erase_locked(oldest->first);  // closing: it no longer counts
  }
  // Runs after the lock is released, so an evict that leads to remove cannot deadlock on mutex_.
  if (victim) victim->evict();
  return true;
}

void ConnectionRegistry::erase_locked(const RegisteredConnection* connection) {
  const auto it = entries_.find(connection);
  if (it == entries_.end()) return;
  if (it->second.counted) {
    const auto count = per_address_.find(it->second.address);
    if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
  }
  entries_.erase(it);
}

}  // namespace orvane::web_detail
