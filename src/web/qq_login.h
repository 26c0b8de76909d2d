#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane {

class RouteTable;

// QqBindCodes: bind code (32 letters) -> id of the logged-in user
// who asked to bind a QQ account. In memory only; a code is removed when its
// bind succeeds.
class QqBindCodes {
 public:
  std::string create(std::int64_t user_id);
  bool matches(const std::string& code, std::int64_t user_id) const;
  void remove(const std::string& code);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::int64_t> codes_;
};

QqBindCodes& qq_bind_codes();

// The relay URL that starts QQ login: relay base + "/api/login.qq?method=login&callback=" + callback.
std::string qq_relay_url(const std::string& callback);

// /api/user/login/QQ, /api/user/login/QQ/res, /api/user/login/QQ/remove (the
// last one tagged "login").
void register_qq_start_routes(RouteTable& routes);
void register_qq_remove_route(RouteTable& routes);

}  // namespace orvane
