#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/json.h"

namespace orvane {

// The users' login tokens: up to kPerUser per user (a phone and a desktop stay
// logged in side by side; past the cap the oldest ends), 30 days each. Only a
// token's SHA-256 digest is kept. SessionList keeps them in Session.json (one
// instance on SQLite); SessionTable in the database, where every instance on
// one PostgreSQL database sees the others' logins and logouts.
class SessionStore {
 public:
  static constexpr std::int64_t kLifetimeSeconds = 2592000;  // 30 days
  static constexpr std::size_t kPerUser = 10;

  virtual ~SessionStore() = default;
  // New token (24 letters, alternating case) valid until now + 30 days,
  // beside the user's others. Empty when it cannot be saved.
  virtual std::string issue_token(const std::string& user_id, std::int64_t now) = 0;
  // Ends every session of the user (a password change).
  virtual void drop(const std::string& user_id) = 0;
  void drop_session(const std::string& user_id) { drop(user_id); }
  // Ends the session of this token only (logout); false when it has none.
  virtual bool revoke(const std::string& token) = 0;
  // The user id of a token that has not expired (time >= now).
  virtual std::optional<std::int64_t> lookup(const std::string& token, std::int64_t now) const = 0;
  // Writes what is not yet kept; true when nothing is pending.
  virtual bool save() { return true; }
};

// Login tokens, up to kPerUser per user (a phone and a desktop stay logged in
// side by side; past the cap the oldest ends). Only the SHA-256 digest of a
// token is kept, in memory and in Session.json ({"session": digest, "time":
// expiry, "userid"}; a user's entries oldest first), so the file cannot be
// replayed. Every new token and revocation is on disk (temporary name,
// flushed, renamed; owner-only access) before the call returns, so a crash
// neither loses a login nor revives a revoked token; the file is written from
// a copy outside the lock that lookups take, and one write carries every
// change made while the previous one ran.
class SessionList : public SessionStore {
 public:
  // Loads the file; entries that still hold a clear token (older releases)
  // are turned into digests and the file is rewritten.
  bool bind(const std::filesystem::path& file);
  bool save() override;

  std::string issue_token(const std::string& user_id, std::int64_t now) override;
  void drop(const std::string& user_id) override;
  bool revoke(const std::string& token) override;
  std::optional<std::int64_t> lookup(const std::string& token, std::int64_t now) const override;
  Json snapshot() const;

 private:
  struct Entry {
    std::string user;
    std::int64_t expires = 0;
  };
  void add_locked(const std::string& user_id, const std::string& digest, std::int64_t expires);
  void forget_digest_locked(const std::string& digest);
  void forget_user_locked(const std::string& user_id);
  void purge_expired_locked(std::int64_t now);
  Json entries_locked() const;
  // Writes the list as it is now, unless a write that began after change
  // `version` already put it on disk. False when the write fails.
  bool persist(std::uint64_t version);

  mutable std::mutex mutex_;  // the maps; never held while the file is written
  std::filesystem::path file_;
  std::unordered_map<std::string, Entry> by_digest_;
  std::map<std::string, std::deque<std::string>> by_user_;  // digests, oldest first
  std::uint64_t version_ = 0;          // changes made
  std::int64_t next_purge_ = 0;

  std::mutex write_mutex_;             // one writer at a time
  std::uint64_t written_version_ = 0;  // under write_mutex_
};

}  // namespace orvane
