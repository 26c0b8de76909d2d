#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "storage/code_store.h"
#include "storage/throttle_store.h"
#include "users/caller.h"
#include "users/login_throttle.h"
#include "util/result.h"

namespace orvane {

class Database;
class IniFile;
class MailSender;
class OneTimeCodes;
class ShopSettings;
class UserSessions;

// One-time password-reset tokens (the safe form of /api/user/findpwd): the
// token is mailed, only its SHA-256 digest is kept, with expiry, in the
// CodeStore (this process's or the shared database's).
class PasswordResetTokens {
 public:
  static constexpr std::int64_t kLifetimeSeconds = 30 * 60;

  explicit PasswordResetTokens(std::shared_ptr<CodeStore> store) : store_(std::move(store)) {}

  std::string create(std::int64_t user_id, std::int64_t now);
  // The user id of a valid token, which is used up by this call.
  std::optional<std::int64_t> consume(const std::string& token, std::int64_t now);
  void revoke(const std::string& token);

 private:
  std::shared_ptr<CodeStore> store_;
};

// Where an AccountService keeps its reset tokens and sign-up counts.
struct AccountStores {
  std::shared_ptr<CodeStore> codes = memory_code_store();
  std::shared_ptr<ThrottleStore> sign_ups = memory_throttle_store();
};

// How the shop knows its own address when a mailed link needs one.
struct OwnHost {
  std::string configured;                  // 配置.conf "域名"; may be empty
  std::function<int()> listening_port;     // 0 while the shop does not listen
};

struct Registration {
  std::string user;
  std::string password;
  std::string qq;
  std::string ticket;  // of a QQ sign-up
  std::string sid;     // invite code
  std::string domain_header;
  std::string host_header;
  std::string address;  // client address, for the sign-up throttle
};

struct Credentials {
  std::string user;
  std::string password;
  bool as_administrator = false;  // the administrator's log-in page
};

struct PasswordRecovery {
  std::string user;
  std::string mail;
  std::string host_header;
};

struct PasswordChange {
  std::string user;
  std::string password;
  std::string new_password;
};

// Registration, log-in and log-out, password recovery and change.
class AccountService {
 public:
  AccountService(Database& db, const ShopSettings& settings, const IniFile& program_settings,
                 UserSessions& sessions, LoginThrottle& throttle, OneTimeCodes& qq_sign_up_tickets,
                 MailSender& mail, OwnHost own_host, const AccountStores& stores = {})
      : db_(db),
        settings_(settings),
        program_settings_(program_settings),
        sessions_(sessions),
        throttle_(throttle),
        qq_sign_up_tickets_(qq_sign_up_tickets),
        mail_(mail),
        own_host_(std::move(own_host)),
        reset_tokens_(stores.codes),
        sign_up_throttle_(stores.sign_ups) {}

  Result<Done> register_user(const Registration& input);
  // The new token of the user.
  Result<std::string> log_in(const Caller& caller, const Credentials& input);
  Result<Done> find_password(const PasswordRecovery& input);
  Result<Done> reset_password(const std::string& token, const std::string& new_password);
  Result<Done> change_password(const Caller& caller, const PasswordChange& input);
  // Ends the sessions of both tokens a caller can be identified by.
  Done log_out(const std::string& cookie_token, const std::string& header_token);
  Result<Done> check_login(const Caller& caller) const;
  Done login_state(const Caller& caller) const;
  // Whether the user still signs in with the administrator's default
  // password (the back end asks the owner to change it).
  bool uses_default_password(std::int64_t user_id) const;

 private:
  std::optional<std::string> throttled(const Caller& caller, const std::string& user);
  bool sign_up_allowed(const std::string& address);
  void count_failure(const Caller& caller, const std::string& user);
  Failure busy_check(const Caller& caller, const std::string& user);
  void rehash_if_old(std::int64_t user_id, const std::string& stored, const std::string& password);
  Result<Done> store_new_password(std::int64_t user_id, const std::string& new_password);
  std::optional<std::string> site_address(const std::string& host_header) const;
  bool is_own_host(std::string_view host_header) const;
  bool name_taken(const std::string& user);

  Database& db_;
  const ShopSettings& settings_;
  const IniFile& program_settings_;
  UserSessions& sessions_;
  LoginThrottle& throttle_;
  OneTimeCodes& qq_sign_up_tickets_;
  MailSender& mail_;
  OwnHost own_host_;
  PasswordResetTokens reset_tokens_;
  LoginThrottle sign_up_throttle_;  // sign-ups per address and hour
};

}  // namespace orvane
