#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "util/result.h"

namespace orvane {

class UserSessions;

// One-time login codes: a link that logs someone in (the QQ callback, the
// desktop window's back-end button) carries one of these, never a session
// token. A code is good once, for two minutes, and only by a POST of the page
// it lands on; only its digest is kept, in memory.
class LoginCodes {
 public:
  static constexpr std::int64_t kLifetimeSeconds = 120;

  explicit LoginCodes(UserSessions& sessions) : sessions_(sessions) {}

  // A fresh code for the user, at current_time().
  std::string issue_login_code(std::int64_t user_id);
  // Uses the code up and starts a session of its user: the new token.
  Result<std::string> redeem(const std::string& code);

 private:
  struct Entry {
    std::int64_t user_id = 0;
    std::int64_t expires = 0;
  };
  UserSessions& sessions_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> by_digest_;
};

}  // namespace orvane
