#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "storage/code_store.h"
#include "util/result.h"

namespace orvane {

class UserSessions;

// One-time login codes: a link that logs someone in (the QQ callback, the
// desktop window's back-end button) carries one of these, never a session
// token. A code is good once, for two minutes, and only by a POST of the page
// it lands on; only its digest is kept, in the CodeStore (this process's, or
// the database's, so another instance can take the code).
class LoginCodes {
 public:
  static constexpr std::int64_t kLifetimeSeconds = 120;

  explicit LoginCodes(UserSessions& sessions, std::shared_ptr<CodeStore> store = memory_code_store())
      : sessions_(sessions), store_(std::move(store)) {}

  // A fresh code for the user, at current_time().
  std::string issue_login_code(std::int64_t user_id);
  // Uses the code up and starts a session of its user: the new token.
  Result<std::string> redeem(const std::string& code);

 private:
  UserSessions& sessions_;
  std::shared_ptr<CodeStore> store_;
};

}  // namespace orvane
