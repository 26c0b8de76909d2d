#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane {

class RouteTable;

// Account operations used by other route families.
// The shop's own host name (配置.conf "域名"), set once at start before the
// server runs; a Host header that names it may build mailed links.
void set_configured_host(std::string host);
// A fresh 30-day token for the user (replacing the user's earlier one), at
// current_time(); empty when it could not be saved.
std::string issue_token(const std::string& user_id);
// Removes the user's session entry, so the user's token stops working.
void drop_session(const std::string& user_id);
// Inviter of a registration without a valid sid: the owner of the OEM
// sub-site whose label (first host label of the "domain" header, else of the
// "Host" header) is the request's, 0 becoming 1; 1 for "www" and unknown
// labels.
std::int64_t inviter_by_domain(std::string_view domain_header, std::string_view host_header);

// One-time password-reset tokens (the safe form of /api/user/findpwd): the
// token is mailed, only its SHA-256 digest is kept, in memory, with expiry.
class PasswordResetTokens {
 public:
  static constexpr std::int64_t kLifetimeSeconds = 30 * 60;

  std::string create(std::int64_t user_id, std::int64_t now);
  // The user id of a valid token, which is used up by this call.
  std::optional<std::int64_t> consume(const std::string& token, std::int64_t now);
  void revoke(const std::string& token);

 private:
  struct Entry {
    std::int64_t user_id;
    std::int64_t expires;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> by_digest_;
};

PasswordResetTokens& password_reset_tokens();

// Every account route (QQ routes included), plus /api/user/resetpwd.
void register_account_routes(RouteTable& routes);

}  // namespace orvane
