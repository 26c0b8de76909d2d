#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.h"
#include "web/request.h"
#include "web/response.h"

namespace orvane {

class RouteTable;
class ShopSettings;
class SessionStore;
class UserKeyMap;
class VisitCounters;

// The filters every route passes: who calls (token header, shop session,
// API key), the rate limit and the WeChat/QQ interception (all routes), the
// site's log-in-only switches (tag "login"), JSON replies ("login") and
// downloads ("file"). Access rules of single routes are their guards
// (api/access.h).
class RequestFilters {
 public:
  RequestFilters(const ShopSettings& settings, const SessionStore& sessions, const UserKeyMap& user_keys,
                 VisitCounters& visits);
  // Registers the filters with their tags, in their order. The filters
  // refer to this object, which must outlive the table's use.
  void register_on(RouteTable& routes) const;
  // The DEBUG log of requests and replies (console "debug on|off").
  void set_debug_logging(bool on) { debug_logging_ = on; }

 private:
  std::int64_t identify(const Request& request) const;
  bool global(Request& request, Response& response) const;
  bool shop_gate(Request& request, Response& response) const;
  bool json_reply(Request& request, Response& response) const;
  static bool download_reply(Request& request, Response& response);

  const ShopSettings& settings_;
  const SessionStore& sessions_;
  const UserKeyMap& user_keys_;
  VisitCounters& visits_;
  std::atomic<bool> debug_logging_{false};
};

// Appends a request or response block to the DEBUG log (see util/log.h).
// Callers pass details already masked by mask_secrets or mask_reply.
void debug_log(std::string_view kind, std::string_view text, std::string_view detail);
// A text with the secrets inside addresses masked: the bind address
// "/-" + key (also URL-encoded) and secret-named query parameters.
std::string mask_text(std::string text);
// Compact JSON with the value of every secret-like field (password, key,
// token, secret, sign and the like, at any depth) masked.
std::string mask_secrets(const Json& params);
// The same for a reply body; a body that is not JSON is cut short instead.
std::string mask_reply(std::string_view body);

// The request's site address: "http://" + domain header, Host, Referer host or
// the configured domain (read only when nothing else names the site).
std::string request_domain(const Request& request, const ShopSettings& settings);
// The first label of a host or address ("http://shop.example.com" → "shop").
std::string first_host_label(std::string_view address);

}  // namespace orvane
