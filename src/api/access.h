#pragma once
#include <string>
#include <vector>

#include "users/caller.h"
#include "web/route_table.h"

namespace orvane {

// Who may call a route. Stated once where the route is registered; the route
// table checks it after the filters and before the handler, so handlers never
// check the caller again.
struct Access {
  enum class Kind {
    Public,    // anyone
    User,      // a logged-in user (token, shop session or API key)
    Admin,     // the administrator
    Callback,  // a payment or service peer; the handler proves the sender
  };
  Kind kind = Kind::Public;
  // What a caller without the right is told (User routes; the administrator's
  // refusal is the same everywhere).
  std::string refusal;

  static Access everyone() { return {Kind::Public, {}}; }
  static Access user(std::string refusal) { return {Kind::User, std::move(refusal)}; }
  static Access admin() { return {Kind::Admin, {}}; }
  static Access callback() { return {Kind::Callback, {}}; }
};

// Registers a route with its access rule. tags select the filters as before:
// "login" (the site's log-in-only switch and JSON replies), "file" (download).
void add_route(RouteTable& routes, std::string pattern, const Access& access, Handler handler,
               std::vector<std::string> tags = {}, std::string template_name = {});
// The template name some routes carry; the kit keeps it with the route and
// never renders it.
inline constexpr const char* kKitTemplate = "login";

// The caller the filters identified.
Caller caller_of(const Request& request);

}  // namespace orvane
