/*
 * Issues one-time login codes and exchanges them for session tokens. The store receives a code's
 * SHA-256 digest with the user id, and redeeming hashes the presented code to find that entry.
 */
#include "users/login_codes.h"

#include <optional>

#include "users/sessions.h"
#include "util/clock.h"
#include "util/digest.h"
#include "util/random_text.h"
#include "util/strings.h"

namespace orvane {

namespace {
constexpr const char* kPurpose = "login";
}

std::string LoginCodes::issue_login_code(std::int64_t user_id) {
  const std::string code = random_hex(32);
  const std::int64_t now = current_time();
  store_->put(kPurpose, sha256_hex(code), std::to_string(user_id), now + kLifetimeSeconds, now);
  return code;
}

Result<std::string> LoginCodes::redeem(const std::string& code) {
  std::optional<std::string> user;
  if (!code.empty()) user = store_->take(kPurpose, sha256_hex(code), std::nullopt, current_time());
  // Empty, unknown and expired codes all end as 0 and get the same reply.
  const std::int64_t user_id = user ? to_int64(*user) : 0;
  if (user_id <= 0) return fail(kInvalid, "登录链接无效或已过期，请重新登录");
  // The code is spent by now, so a failure here requires a new one.
  std::string token = sessions_.issue_token(user_id);
  if (token.empty()) return fail(kInternal, "登录失败，请稍后再试");
  return token;
}

}  // namespace orvane
