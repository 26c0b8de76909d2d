#pragma once
#include <cstdint>
#include <string>

namespace orvane {

class SessionList;

// The users' log-in tokens over the session list: one token per user, so a
// new one ends the user's earlier one.
class UserSessions {
 public:
  explicit UserSessions(SessionList& sessions) : sessions_(sessions) {}

  // A fresh 30-day token for the user, at current_time(); empty when it could
  // not be saved.
  std::string issue_token(std::int64_t user_id);
  // Removes the user's session entry, so the user's token stops working.
  void drop_session(std::int64_t user_id);
  // Ends the session of one token (empty: nothing).
  void revoke(const std::string& token);

 private:
  SessionList& sessions_;
};

}  // namespace orvane
