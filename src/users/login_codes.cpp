#include "users/login_codes.h"

#include <optional>

#include "users/sessions.h"
#include "util/clock.h"
#include "util/digest.h"
#include "util/random_text.h"

namespace orvane {

std::string LoginCodes::issue_login_code(std::int64_t user_id) {
  const std::string code = random_hex(32);
  const std::int64_t now = current_time();
  std::lock_guard lock(mutex_);
  std::erase_if(by_digest_, [now](const auto& item) { return item.second.expires < now; });
  by_digest_[sha256_hex(code)] = Entry{user_id, now + kLifetimeSeconds};
  return code;
}

Result<std::string> LoginCodes::redeem(const std::string& code) {
  std::optional<Entry> entry;
  if (!code.empty()) {
    std::lock_guard lock(mutex_);
    if (auto it = by_digest_.find(sha256_hex(code)); it != by_digest_.end()) {
      entry = it->second;
      by_digest_.erase(it);
    }
  }
  if (!entry || entry->expires < current_time()) return fail(kInvalid, "登录链接无效或已过期，请重新登录");
  std::string token = sessions_.issue_token(entry->user_id);
  if (token.empty()) return fail(kInternal, "登录失败，请稍后再试");
  return token;
}

}  // namespace orvane
