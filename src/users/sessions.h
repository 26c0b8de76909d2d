#pragma once
#include <cstdint>
#include <string>

namespace orvane {

class SessionStore;

// The users' log-in tokens over the session list: up to ten per user (a
// phone and a desktop stay logged in side by side), the oldest ending past that.
class UserSessions {
 public:
  explicit UserSessions(SessionStore& sessions) : sessions_(sessions) {}

  // A fresh 30-day token for the user, at current_time(); empty when it could
  // not be saved.
  std::string issue_token(std::int64_t user_id);
  // Ends every session of the user (a password change).
  void drop_session(std::int64_t user_id);
  // Ends the session of one token (empty: nothing).
  void revoke(const std::string& token);

 private:
  SessionStore& sessions_;
};

}  // namespace orvane
