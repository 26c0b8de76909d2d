/*
 * Establishes who is calling and shapes what goes back. The global filter stores the site address,
 * user id and user type in the request's attributes; the shop gate and the handlers read them from
 * there, so it has to run first. After the handler, the post filters set the JSON content type or
 * the download name. The masking functions strip keys and passwords from texts and JSON before the
 * debug log gets them.
 */
#include "api/filters.h"

#include <array>
#include <string_view>

#include "storage/session_list.h"
#include "storage/shop_settings.h"
#include "util/clock.h"
#include "users/user_keys.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_format.h"
#include "api/reply.h"
#include "web/route_table.h"
#include "storage/visit_counters.h"

namespace orvane {
namespace {

std::string with_scheme(const std::string& host) {
  return host.find("://") != std::string::npos ? host : "http://" + host;
}

std::string referer_host(const std::string& referer) {
  const auto scheme = referer.find("://");
  if (scheme == std::string::npos) return {};
  const auto start = scheme + 3;
  const auto end = referer.find('/', start);
  return referer.substr(0, end == std::string::npos ? std::string::npos : end);
}

bool intercepted_browser(const Request& request) {
  const std::string agent = request.header("user-agent");
  return agent.find("QQTheme") != std::string::npos || agent.find("WeChat") != std::string::npos;
}

// "https://Shop.example:8080/page" → "shop.example:8080"; empty without a scheme.
std::string address_authority(std::string_view address) {
  const auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = address.substr(scheme + 3);
  // Lower case is needed because the callers compare the result with ==. With no path, query or
  // fragment, find_first_of gives npos and the whole rest is taken.
  return to_lower(rest.substr(0, rest.find_first_of("/?#")));
}

// Browsers send the shop's cookie with requests that other sites' pages and
// links start, but never let those pages forge Origin or Referer: only a POST
// naming the shop's own address may act on the cookie alone.
bool sent_by_own_pages(const Request& request, const ShopSettings& settings) {
  if (request.method != "POST") return false;
  std::string source = request.header("Origin");
  // Referer counts only when Origin is absent. An Origin of "null" is not empty, so it is not
  // replaced; it has no scheme and is refused below.
  if (source.empty()) source = request.header("Referer");
  const std::string authority = address_authority(source);
  if (authority.empty()) return false;
  if (authority == to_lower(request.header("Host"))) return true;
  const std::string configured = settings.text("domain");
  // The configured domain is a second accepted address beside Host. It may be stored without a
  // scheme, and address_authority returns empty for such a text, hence with_scheme.
  return !configured.empty() && authority == address_authority(with_scheme(configured));
}

// Page routes outside /api/ only render or redirect (the /admin entry asks
// who is logged in), so a plain navigation may use the cookie.
bool page_navigation(const Request& request) {
  return (request.method == "GET" || request.method == "HEAD") && !starts_with(request.path, "/api/");
}


constexpr std::array<std::string_view, 7> kSecretNameParts = {"password", "passwd", "pwd",  "key",
                                                              "token",    "secret", "sign"};
constexpr const char* kMask = "******";
// Replies that are not JSON are logged only up to this many bytes.
constexpr std::size_t kRawDetailLimit = 4096;

bool is_secret_name(std::string_view name) {
  // A name counts when it contains one of the parts in any letter case: "apiKey" and "keys" match
  // through "key", "signature" through "sign".
  const std::string lower = to_lower(name);
  for (auto part : kSecretNameParts)
    if (lower.find(part) != std::string::npos) return true;
  return false;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Masks what follows every marker up to the first character that ends_value.
template <typename EndsValue>
void mask_after(std::string& text, std::string_view marker, bool case_blind, EndsValue ends_value) {
  // Positions found in this copy are applied to text, so to_lower must not change the length.
  const std::string haystack_case = case_blind ? to_lower(text) : text;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = haystack_case.find(marker); at != std::string::npos;
       at = haystack_case.find(marker, at + marker.size())) {
    std::size_t end = at + marker.size();
    while (end < text.size() && !ends_value(text[end])) ++end;
    // An empty value has nothing to hide: "key=&x=1" stays as it is, while "key=abc&x=1" becomes
    // "key=******&x=1".
    if (end == at + marker.size()) continue;
    out.append(text, from, at + marker.size() - from);
    out += kMask;
    from = end;
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string mask_text(std::string text) {
  // The phone's bind address "/-" + key, plain or URL-encoded inside another address.
  const auto not_letter = [](char c) { return !is_letter(c); };
  mask_after(text, "/-", false, not_letter);
  mask_after(text, "%2f-", true, not_letter);
  // Secret-named query parameters of addresses.
  for (std::string_view part : kSecretNameParts) {
    // The marker needs only the end of a parameter name, so "api_key=" is covered by "key=". In
    // the encoded form below, the next separator is itself an escape such as "%26", so the value
    // ends at the percent sign.
    const auto ends = [](char c) { return c == '&' || c == '"' || c == ' ' || c == '#'; };
    mask_after(text, std::string(part) + "=", true, ends);
    mask_after(text, std::string(part) + "%3d", true, [](char c) { return c == '&' || c == '%' || c == '"'; });
  }
  return text;
}

namespace {

// Masks whole values, arrays and objects included: delivered card keys sit
// in "keys" lists of order replies; texts lose the secrets inside addresses.
void mask_in_place(Json& value) {
  // Strings are masked by content, members by name. Numbers, booleans and null outside a
  // secret-named member stay unchanged.
  if (value.is_string()) {
    value = mask_text(value.get<std::string>());
    return;
  }
  if (value.is_object()) {
    for (auto& [name, item] : value.items()) {
      if (is_secret_name(name)) {
        item = kMask;
      } else {
        mask_in_place(item);
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value) mask_in_place(item);
  }
}

}  // namespace

std::string first_host_label(std::string_view address) {
  auto scheme = address.find("://");
  std::string_view rest = scheme == std::string_view::npos ? address : address.substr(scheme + 3);
  // Without a dot the whole rest is returned, port included: "localhost:8080" stays whole.
  return std::string(rest.substr(0, rest.find('.')));
}

std::string request_domain(const Request& request, const ShopSettings& settings) {
  for (const char* name : {"domain", "Host"}) {
    std::string value = request.header(name);
    if (!value.empty()) return with_scheme(value);
  }
  std::string from_referer = referer_host(request.header("Referer"));
  if (!from_referer.empty()) return from_referer;
  const std::string configured = settings.text("domain");
  return configured.empty() ? std::string() : with_scheme(configured);
}

RequestFilters::RequestFilters(const ShopSettings& settings, const SessionStore& sessions, const UserKeyMap& user_keys,
                               VisitCounters& visits)
    : settings_(settings), sessions_(sessions), user_keys_(user_keys), visits_(visits) {}

// Returns the caller's user id, or 0 for a guest. It changes nothing in the request, so the header
// check and the global filter can both call it.
std::int64_t RequestFilters::identify(const Request& request) const {
  std::string token = request.session_value("Login");
  std::string key;
  // The session cookie is used only for the shop's own POSTs and for page navigation. In other
  // cases its token is replaced by the token header, and the key header is read as well. With an
  // accepted cookie, the key header is not looked at.
  if (token.empty() || !(sent_by_own_pages(request, settings_) || page_navigation(request))) {
    token = request.header("token");
    key = request.header("key");
  }
  // A known key wins over the token; an unknown one falls through, so the token still gets its
  // turn.
  if (!key.empty()) {
    if (auto id = user_keys_.find(key); id && *id > 0) return *id;
  }
  if (token.empty()) return 0;
  return sessions_.lookup(token, current_time()).value_or(0);
}

// Every path that returns false has already written the response.
bool RequestFilters::global(Request& request, Response& response) const {
  // Set before anything else because the interception page, the log entry and shop_gate read it.
  request.attrs["domain"] = request_domain(request, settings_);
  if (settings_.boolean("interception_access") && intercepted_browser(request)) {
    request.attrs["title"] = settings_.text("title");
    request.attrs["url"] = request.attrs["domain"];
    response.render("sureness.esp", request.attrs);
    return false;
  }
  const std::int64_t user_id = identify(request);
  if (user_id > 0) {
    request.attrs["UserId"] = user_id;
    // User 1 gets type 2, other logged-in users type 1, guests type 0.
    request.attrs["UserType"] = user_id == 1 ? 2 : 1;
  } else {
    request.attrs["UserType"] = 0;
  }
  // The user id is tested first, so requests of user 1 do not reach the visit counter. Other
  // callers are counted by client address, logged in or not.
  if (user_id != 1 && !visits_.admit(request.client_address, settings_.integer("visitor_max"))) {
    reply(response, "请求失败，访问过于频繁", kInternal);
    return false;
  }
  // Placed after the limit, so requests refused for their frequency do not fill the log. The path
  // is masked because it can itself be a bind address.
  if (debug_logging_.load()) {
    debug_log("请求",
              "路径：" + mask_text(request.path) + "\r\n来源：" + request.attr_text("domain") +
                  "\r\n身份：" + std::to_string(user_id),
              mask_secrets(request.params));
  }
  return true;
}

bool RequestFilters::shop_gate(Request& request, Response& response) const {
  if (request.attr_int("UserId") > 0) return true;
  bool blocked = settings_.boolean("force_login_access");
  if (!blocked && settings_.boolean("shield_main_site")) {
    const std::string label = to_lower(first_host_label(request.attr_text("domain")));
    blocked = label == "www" || label == "admin";
  }
  if (!blocked) return true;
  reply(response, "登陆后才可以访问该站点", kLoginNeeded);
  return false;
}

bool RequestFilters::json_reply(Request& request, Response& response) const {
  if (debug_logging_.load()) debug_log("响应", mask_text(request.path), mask_reply(response.body));
  // Image and plain-text routes share the tag but keep the type of what they wrote.
  const std::string type = response.header("Content-Type");
  if (type.starts_with("image/") || type.starts_with("text/plain")) return true;
  response.set_header("Content-Type", "application/json; charset=utf-8");
  return true;
}

// The handler must have set FileName beforehand, already free of line breaks, since it goes into
// the header unchanged.
bool RequestFilters::download_reply(Request& request, Response& response) {
  response.set_header("content-disposition", "attachment;fileName=" + request.attr_text("FileName"));
  return true;
}

void RequestFilters::register_on(RouteTable& routes) const {
  // Access rules are checked against the header before a body is read.
  routes.set_header_identity([this](Request& rq) {
    // Stores the same attributes as global(), which works them out again later.
    const std::int64_t user_id = identify(rq);
    if (user_id > 0) rq.attrs["UserId"] = user_id;
    rq.attrs["UserType"] = user_id == 1 ? 2 : user_id > 0 ? 1 : 0;
  });
  // The order matters: shop_gate reads what global() stores.
  routes.add_pre_filter([this](Request& rq, Response& rs) { return global(rq, rs); });
  routes.add_pre_filter([this](Request& rq, Response& rs) { return shop_gate(rq, rs); }, "login");
  routes.add_post_filter([this](Request& rq, Response& rs) { return json_reply(rq, rs); }, "login");
  // Routes of the phone, the gateways and peers: JSON replies, no log-in-only gate.
  routes.add_post_filter([this](Request& rq, Response& rs) { return json_reply(rq, rs); }, "reply");
  routes.add_post_filter(download_reply, "file");
}

std::string mask_secrets(const Json& params) {
  // Masking works on a copy, so the handler still receives the real parameters. The replace
  // handler keeps dump from throwing on invalid UTF-8.
  Json copy = params;
  mask_in_place(copy);
  return copy.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string mask_reply(std::string_view body) {
  // With exceptions off, a body that is not JSON yields a discarded value. It is cut before
  // masking, which keeps the work small for large bodies.
  const Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return mask_text(std::string(body.substr(0, kRawDetailLimit)));
  return mask_secrets(parsed);
}

void debug_log(std::string_view kind, std::string_view text, std::string_view detail) {
  // The placeholders are kind, line break, text and detail; {2} is the repeated line break.
  // Replies close with slashes, other kinds with dashes, so the literal here must match the one
  // json_reply passes.
  const char* pattern = kind == "响应" ? "【{1}】{2}{3}{2}{2}{4}{2}//////////////////{2}"
                                       : "【{1}】{2}{3}{2}{2}{4}{2}------------------{2}";
  append_debug_log(format_text(pattern, {kind, "\r\n", text, detail}));
}

}  // namespace orvane
