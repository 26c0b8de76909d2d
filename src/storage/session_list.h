#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/json.h"

namespace orvane {

// Login tokens, one per user. Only the SHA-256 digest of a token is kept, in
// memory and in Session.json ({"session": digest, "time": expiry, "userid"}),
// so the file cannot be replayed. Every new token and revocation rewrites the
// file (temporary name, flushed, renamed; owner-only access) before it
// returns, so a crash neither loses a login nor revives a revoked token.
class SessionList {
 public:
  static constexpr std::int64_t kLifetimeSeconds = 2592000;  // 30 days

  // Loads the file; entries that still hold a clear token (older releases)
  // are turned into digests and the file is rewritten.
  bool bind(const std::filesystem::path& file);
  bool save() const;

  // New token (24 letters, alternating case) valid until now + 30 days;
  // replaces the user's existing entry. Empty when it cannot be saved.
  std::string issue_token(const std::string& user_id, std::int64_t now);
  void drop(const std::string& user_id);
  void drop_session(const std::string& user_id) { drop(user_id); }
  // Ends the session of this token (logout); false when it has none.
  bool revoke(const std::string& token);
  // The user id of a token that has not expired (time >= now).
  std::optional<std::int64_t> lookup(const std::string& token, std::int64_t now) const;
  Json snapshot() const;

 private:
  struct Entry {
    std::string digest;
    std::int64_t expires = 0;
  };
  void forget_locked(const std::string& user_id);
  Json entries_locked() const;
  bool write_locked() const;

  mutable std::mutex mutex_;
  std::filesystem::path file_;
  std::map<std::string, Entry> by_user_;
  std::unordered_map<std::string, std::string> user_by_digest_;
};

}  // namespace orvane
