/*
 * Holds the checks that run before routed handlers and the header work done after them.
 * global_filter stores domain, UserId and UserType in request.attrs, and login_filter and
 * admin_filter decide from those values, so it is registered ahead of them. A pre-filter that
 * returns false has already written the response. The debug log helpers at the end serve both
 * directions, requests and responses.
 */
#include "web/filters.h"

#include <fstream>
#include <mutex>

#include "host/app.h"
#include "storage/clock.h"
#include "users/user_keys.h"
#include "util/text.h"
#include "web/reply.h"
#include "web/route_table.h"
#include "web/visit_counters.h"

namespace orvane {
namespace {

std::string with_scheme(const std::string& host) {
  return host.find("://") != std::string::npos ? host : "http://" + host;
}

// Cuts at the first slash after the scheme but keeps the scheme itself, so request_domain does not
// pass the result through with_scheme. A referer without a scheme gives an empty string.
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

// A Login value in the session wins, and the token and key headers are read only without one. Of
// those two key is tried first, and a key that matches no user falls through to the token. Returns
// 0 when nobody is identified.
std::int64_t identify(const Request& request) {
  std::string token = request.session_value("Login");
  std::string key;
  if (token.empty()) {
    token = request.header("token");
    key = request.header("key");
  }
  if (!key.empty()) {
    if (auto id = user_keys().find(key); id && *id > 0) return *id;
  }
  if (token.empty()) return 0;
  return app().sessions.lookup(token, current_time()).value_or(0);
}

std::mutex debug_mutex;

}  // namespace

// The address admin.example gives admin, with or without a scheme in front. Without a dot the
// whole rest comes back.
std::string first_host_label(std::string_view address) {
  auto scheme = address.find("://");
  std::string_view rest = scheme == std::string_view::npos ? address : address.substr(scheme + 3);
  return std::string(rest.substr(0, rest.find('.')));
}

// The first non-empty source wins: the domain header, Host, Referer, then the configured domain.
// The result is empty only when all four are.
std::string request_domain(const Request& request) {
  for (const char* name : {"domain", "Host"}) {
    std::string value = request.header(name);
    if (!value.empty()) return with_scheme(value);
  }
  std::string from_referer = referer_host(request.header("Referer"));
  if (!from_referer.empty()) return from_referer;
  std::string configured = app().web_conf.text("domain");
  return configured.empty() ? std::string() : with_scheme(configured);
}

bool global_filter(Request& request, Response& response) {
  request.attrs["domain"] = request_domain(request);
  // Comes before identify and the visit counter, so an intercepted browser gets the notice page
  // without being counted.
  if (app().web_conf.boolean("interception_access") && intercepted_browser(request)) {
    request.attrs["title"] = app().web_conf.text("title");
    request.attrs["url"] = request.attrs["domain"];
    response.render("sureness.esp", request.attrs);
    return false;
  }
  const std::int64_t user_id = identify(request);
  if (user_id > 0) {
    request.attrs["UserId"] = user_id;
    // User 1 is the administrator and gets type 2, other users get 1 and visitors 0. admin_filter
    // lets only type 2 through.
    request.attrs["UserType"] = user_id == 1 ? 2 : 1;
  } else {
    request.attrs["UserType"] = 0;
  }
  // For user 1 admit is not even called, so the visit limit cannot lock the administrator out.
  if (user_id != 1 &&
      !visit_counters().admit(request.client_address, app().web_conf.integer("visitor_max"))) {
    reply(response, "请求失败，访问过于频繁", kInternal);
    return false;
  }
  if (app().debug_logging.load()) {
    debug_log("请求",
              "路径：" + request.path + "\r\n来源：" + request.attr_text("domain") +
                  "\r\n身份：" + std::to_string(user_id),
              mask_secrets(request.params));
  }
  return true;
}

// Visitors pass too, unless force_login_access is on, or shield_main_site is on and the domain's
// first label is www or admin. A handler tagged "login" can therefore run without a UserId and
// must check for itself when it needs one.
bool login_filter(Request& request, Response& response) {
  if (request.attr_int("UserId") > 0) return true;
  bool blocked = app().web_conf.boolean("force_login_access");
  if (!blocked && app().web_conf.boolean("shield_main_site")) {
    const std::string label = first_host_label(request.attr_text("domain"));
    blocked = label == "www" || label == "admin";
  }
  if (!blocked) return true;
  reply(response, "登陆后才可以访问该站点", kLoginNeeded);
  return false;
}

bool admin_filter(Request& request, Response& response) {
  if (request.attr_int("UserType") == 2) return true;
  reply(response, "您没有访问权限，请使用管理员身份重新登录。", kAdminNeeded);
  return false;
}

bool json_post_filter(Request& request, Response& response) {
  if (app().debug_logging.load()) debug_log("响应", request.path, response.body);
  response.set_header("Content-Type", "application/json; charset=utf-8");
  return true;
}

bool download_post_filter(Request& request, Response& response) {
  response.set_header("content-disposition", "attachment;fileName=" + request.attr_text("FileName"));
  return true;
}

void register_filters(RouteTable& routes) {
  routes.add_pre_filter(global_filter);
  routes.add_pre_filter(login_filter, "login");
  routes.add_pre_filter(admin_filter, "user2");
  routes.add_post_filter(json_post_filter, "login");
  routes.add_post_filter(download_post_filter, "file");
}

std::string mask_secrets(const Json& params) {
  Json copy = params;
  if (copy.is_object()) {
    for (auto& [key, value] : copy.items()) {
      const std::string lower = to_lower(key);
      if (lower.find("password") != std::string::npos || lower == "newpassword") value = "******";
    }
  }
  // By default dump throws on text that is not valid UTF-8. Replacing the bad bytes keeps odd
  // input from failing a request just because logging is on.
  return copy.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void debug_log(std::string_view kind, std::string_view text, std::string_view detail) {
  const char* pattern = kind == "响应" ? "【{1}】{2}{3}{2}{2}{4}{2}//////////////////{2}"
                                       : "【{1}】{2}{3}{2}{2}{4}{2}------------------{2}";
  std::string block = format_text(pattern, {kind, "\r\n", text, detail});
  // The block is formatted first and appended under the lock, so entries from concurrent requests
  // do not mix.
  std::lock_guard lock(debug_mutex);
  std::ofstream out(app().paths.run_dir / "DEBUG.txt", std::ios::binary | std::ios::app);
  out << block;
}

}  // namespace orvane
