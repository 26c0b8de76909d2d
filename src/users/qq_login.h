#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "storage/code_store.h"
#include "users/caller.h"
#include "util/result.h"

namespace orvane {

class Database;
class IniFile;
class ShopSettings;
class LoginCodes;

// Single-use codes that expire, each holding a value, kept (by digest) in a
// CodeStore under purpose. The QQ relay cannot sign what it sends back, so
// the callback is trusted only with a code that this shop put into the
// callback address moments before.
class OneTimeCodes {
 public:
  explicit OneTimeCodes(std::int64_t lifetime_seconds, std::string purpose = "once",
                        std::shared_ptr<CodeStore> store = memory_code_store())
      : lifetime_(lifetime_seconds), purpose_(std::move(purpose)), store_(std::move(store)) {}

  std::string create(const std::string& value, std::int64_t now);
  // The value of a live code, which stays usable.
  std::optional<std::string> peek(const std::string& code, std::int64_t now) const;
  // Uses the code up when it is live and holds this value; false otherwise
  // (a code shown with the wrong value stays usable for its owner).
  bool consume(const std::string& code, const std::string& value, std::int64_t now);

 private:
  std::int64_t lifetime_;
  std::string purpose_;
  std::shared_ptr<CodeStore> store_;
};

// What the QQ relay sends back to the callback address.
struct QqCallback {
  std::string openid;
  std::string bind;    // "bindQQ": code + user id of a binding
  std::string state;   // code of a login
  std::string avatar;
  std::string domain_header;  // for the inviter of a sign-up
  std::string host_header;
};

// Where the browser goes next.
struct Redirect {
  std::string location;
};

// QQ login through the relay: log in, sign up (a placeholder account the
// registration page completes) and binding to a logged-in account. Off until
// the owner switches on the site setting "qq_login".
class QqLogin {
 public:
  static constexpr std::int64_t kCallbackSeconds = 10 * 60;
  static constexpr std::int64_t kSignUpSeconds = 30 * 60;

  // A login ends on the token page with a one-time code of login_codes.
  QqLogin(Database& db, const ShopSettings& settings, const IniFile& program_settings, LoginCodes& login_codes,
          const std::shared_ptr<CodeStore>& codes = memory_code_store())
      : db_(db), settings_(settings), program_settings_(program_settings), login_codes_(login_codes),
        callback_codes_(kCallbackSeconds, "qq_callback", codes),
        sign_up_tickets_(kSignUpSeconds, "qq_sign_up", codes) {}

  bool enabled() const;
  // The relay URL that starts QQ login: relay base + "/api/login.qq?method=login&callback=" + callback.
  std::string relay_url(const std::string& callback) const;

  // The relay address of a login (visitor) or of a binding (logged-in caller).
  Result<std::string> start(const Caller& caller);
  Result<Redirect> finish(const QqCallback& callback);
  Result<Done> unbind(const Caller& caller);

  // Sign-up tickets: a QQ login without an account leaves a placeholder
  // account and a ticket (value: the openid) that registration exchanges for
  // it, so the openid itself never reaches the browser.
  OneTimeCodes& sign_up_tickets() { return sign_up_tickets_; }

 private:
  Result<Redirect> log_in(const QqCallback& callback);
  Result<Redirect> sign_up(const QqCallback& callback, std::optional<Json> existing);
  Result<Redirect> bind(const std::string& openid, const std::string& code, std::int64_t bind_user);
  std::optional<Json> user_by_openid(const std::string& openid);

  Database& db_;
  const ShopSettings& settings_;
  const IniFile& program_settings_;
  LoginCodes& login_codes_;
  // Codes of the callback address: value "0" for a login, else the id of the
  // logged-in user who asked to bind a QQ account.
  OneTimeCodes callback_codes_;
  OneTimeCodes sign_up_tickets_;
};

}  // namespace orvane
