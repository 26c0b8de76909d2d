#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvane {

class RouteTable;

// Single-use codes that expire, each holding a value, in memory only. The QQ
// relay cannot sign what it sends back, so the callback is trusted only with
// a code that this shop put into the callback address moments before.
class OneTimeCodes {
 public:
  explicit OneTimeCodes(std::int64_t lifetime_seconds) : lifetime_(lifetime_seconds) {}

  std::string create(const std::string& value, std::int64_t now);
  // The value of a live code, which stays usable.
  std::optional<std::string> peek(const std::string& code, std::int64_t now) const;
  // Uses the code up when it is live and holds this value; false otherwise
  // (a code shown with the wrong value stays usable for its owner).
  bool consume(const std::string& code, const std::string& value, std::int64_t now);

 private:
  struct Entry {
    std::string value;
    std::int64_t expires = 0;
  };
  std::int64_t lifetime_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> codes_;
};

// Codes of the callback address: value "0" for a login, else the id of the
// logged-in user who asked to bind a QQ account (10 minutes).
OneTimeCodes& qq_callback_codes();
// Sign-up tickets: a QQ login without an account leaves a placeholder account
// and a ticket (value: the openid) that registration exchanges for it, so the
// openid itself never reaches the browser (30 minutes).
OneTimeCodes& qq_sign_up_tickets();

// QQ login is off until the owner switches on the site setting "qq_login".
bool qq_login_enabled();

// The relay URL that starts QQ login: relay base + "/api/login.qq?method=login&callback=" + callback.
std::string qq_relay_url(const std::string& callback);

// /api/user/login/QQ, /api/user/login/QQ/res, /api/user/login/QQ/remove (the
// last one tagged "login").
void register_qq_start_routes(RouteTable& routes);
void register_qq_remove_route(RouteTable& routes);

}  // namespace orvane
