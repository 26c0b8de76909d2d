#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "util/json.h"

namespace orvane {

// Login tokens, one entry per user: {"session", "time" (expiry), "userid"}.
// Bound to Session.json; saved by save_stores.
class SessionList {
 public:
  static constexpr std::int64_t kLifetimeSeconds = 2592000;  // 30 days

  bool bind(const std::filesystem::path& file);
  bool save() const;

  // New token (24 letters, alternating case) valid until now + 30 days;
  // replaces the user's existing entry.
  std::string issue_token(const std::string& user_id, std::int64_t now);
  void drop(const std::string& user_id);
  void drop_session(const std::string& user_id) { drop(user_id); }
  // The user id of a token that has not expired (time >= now).
  std::optional<std::int64_t> lookup(const std::string& token, std::int64_t now) const;
  Json snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path file_;
  Json entries_ = Json::array();
};

}  // namespace orvane
