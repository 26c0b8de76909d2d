/*
 * Forwards each session request to the shared SessionStore, turning numeric user ids into decimal
 * text and supplying the current time.
 */
#include "users/sessions.h"

#include "storage/session_list.h"
#include "util/clock.h"

namespace orvane {

std::string UserSessions::issue_token(std::int64_t user_id) {
  return sessions_.issue_token(std::to_string(user_id), current_time());
}

void UserSessions::drop_session(std::int64_t user_id) { sessions_.drop(std::to_string(user_id)); }

void UserSessions::revoke(const std::string& token) { sessions_.revoke(token); }

}  // namespace orvane
