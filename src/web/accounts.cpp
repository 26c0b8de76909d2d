/*
 * Handles account requests: registration, password login, recovery by mailed link, password
 * change, logout and login checks. Handlers validate the parameters first, then consult the login
 * throttle where a password is checked, and only then touch password hashes. A successful login
 * issues a session token, and storing a new password drops the user's session. Recovery links rest
 * on an in-memory table of single-use tokens, kept by digest under its own mutex. The configured
 * host, set from outside, helps decide whether a request's Host header may appear in a mailed
 * link.
 */
#include "web/accounts.h"

#include "host/app.h"
#include "integrations/mail.h"
#include "util/clock.h"
#include "storage/passwords.h"
#include "util/random_text.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "util/digest.h"
#include "util/text.h"
#include "web/invite_code.h"
#include "web/login_throttle.h"
#include "web/qq_login.h"
#include "api/reply.h"
#include "web/route_table.h"
#include "web/server.h"

namespace orvane {
namespace {

constexpr std::size_t kMinNameBytes = 6;
constexpr std::size_t kMaxNameBytes = 20;
constexpr std::string_view kSpecialCharacters = "账号或密码禁止输入特殊字符";
constexpr std::string_view kNameTaken = "该用户已经被注册";
constexpr std::string_view kSignUpExpired = "QQ登录已过期，请重新使用QQ登录";

// The static is built on first use and shared by the setter and the reader.
std::string& configured_host_text() {
  static std::string host;
  return host;
}

const std::string& configured_host() { return configured_host_text(); }

bool has_quote(std::string_view text) { return text.find('\'') != std::string_view::npos; }

// Both bounds are inclusive and count GBK bytes, so three Chinese characters already reach the
// minimum of 6.
bool length_within(std::string_view text, std::size_t low, std::size_t high) {
  const std::size_t n = gbk_length(text);
  return n >= low && n <= high;
}

std::optional<Json> user_by_openid(const std::string& openid) {
  return app().db.first_row(sql_select("user", "openid=?"), {openid});
}

bool name_taken(const std::string& user) {
  return app().db.first_row("SELECT id FROM user WHERE name=?", {user}).has_value();
}

// ----- failed-login throttle -------------------------------------------------

std::int64_t setting_or(std::string_view key, std::int64_t fallback) {
  const std::int64_t value = app().web_conf.integer(key);
  return value > 0 ? value : fallback;
}

LoginThrottle::Limits throttle_limits() {
  const LoginThrottle::Limits defaults;
  LoginThrottle::Limits limits;
  limits.per_address = static_cast<int>(setting_or("login_fail_address_max", defaults.per_address));
  limits.per_account = static_cast<int>(setting_or("login_fail_account_max", defaults.per_account));
  // The setting is in minutes and the limit in seconds, so the default is divided by 60 before the
  // common multiplication.
  limits.window_seconds = setting_or("login_fail_minutes", defaults.window_seconds / 60) * 60;
  return limits;
}

// The refusal text while the address or the account is throttled; checked
// before any hash is computed.
std::optional<std::string> throttled(const Request& request, const std::string& user) {
  const std::int64_t wait = login_throttle().wait_seconds(request.client_address, user, throttle_limits(),
                                                          current_time());
  if (wait <= 0) return std::nullopt;
  // Rounds up to whole minutes: 60 seconds shows 1, 61 shows 2, and the text never says 0.
  return format_text("登录失败次数过多，请{1}分钟后再试", {std::to_string((wait + 59) / 60)});
}

void count_failure(const Request& request, const std::string& user) {
  login_throttle().record_failure(request.client_address, user, throttle_limits(), current_time());
}

// A good password of an older, costlier hash is hashed again as it is now.
void rehash_if_old(std::int64_t user_id, const std::string& stored, const std::string& password) {
  if (!password_needs_rehash(stored)) return;
  const std::string hash = hash_password(password);
  // A failed hash leaves the old one in place, and the login goes on.
  if (hash.empty()) return;
  // Matching the old hash as well keeps this from overwriting a password that was changed in the
  // meantime.
  app().db.execute_changes("UPDATE user SET password=? WHERE id=? AND password=?", {hash, user_id, stored});
}

// ----- registration --------------------------------------------------------

bool user_register(Request& request, Response& response) {
  const std::string user = request.param("user");
  const std::string password = request.param("password");
  const std::string qq = request.param("qq");
  const std::string ticket = request.param("ticket");
  // 0 means no inviter was given; the inviter is then derived from the request's domain below.
  const std::int64_t sid_inviter = to_int64(decode_invite_code(request.param("sid")));
  auto& db = app().db;

  // A QQ sign-up completes its placeholder account, found through the ticket
  // of the QQ callback, never through an openid the caller names.
  std::string openid;
  std::optional<Json> placeholder;
  if (!ticket.empty()) {
    auto ticket_openid = qq_sign_up_tickets().peek(ticket, current_time());
    if (!ticket_openid) return reply(response, kSignUpExpired, kInvalid);
    openid = *ticket_openid;
    placeholder = user_by_openid(openid);
    // A placeholder has no name yet; a row with a name is a finished account.
    if (placeholder && !json_to_text((*placeholder)["name"]).empty())
      return reply(response, "该QQ已绑定过账号，请前往登录页面", kLoginNeeded);
  }
  if (has_quote(user) || has_quote(password)) return reply(response, kSpecialCharacters, kInvalid);
  if (!length_within(user, kMinNameBytes, kMaxNameBytes)) return reply(response, "账号 6-20长度", kInvalid);
  if (!length_within(password, kMinNameBytes, kMaxNameBytes)) return reply(response, "密码 6-20长度", kInvalid);
  // A fast, friendly answer; the unique index on the name decides at insert.
  if (name_taken(user)) return reply(response, kNameTaken, kInvalid);
  if (qq.empty()) return reply(response, "QQ号码必须填写", kInvalid);

  const std::int64_t inviter =
      sid_inviter != 0 ? sid_inviter : inviter_by_domain(request.header("domain"), request.header("Host"));
  // Starting from the placeholder keeps its id and the fields not set below; the balances are
  // reset to zero either way.
  Json record = placeholder ? *placeholder : Json::object();
  record["name"] = user;
  record["password"] = hash_password(password);
  record["superior_id"] = inviter;
  record["qq"] = qq;
  record["mail"] = qq + "@qq.com";
  record["money"] = record["money_frozen"] = record["money_exp"] = 0;
  record["wechat"] = record["phone"] = "";
  record["grade"] = 1;
  if (!openid.empty()) record["openid"] = openid;
  if (!placeholder) record.erase("id");

  const Json data = {{"user", user}};
  // An empty hash means hashing failed. Checking before the ticket is consumed leaves the ticket
  // usable for another try.
  if (json_to_text(record["password"]).empty()) return reply(response, "注册失败！密码处理失败", kInternal, data);
  // The ticket may have expired or been used since the lookup above, so the result counts here
  // too.
  if (!ticket.empty() && !qq_sign_up_tickets().consume(ticket, openid, current_time()))
    return reply(response, kSignUpExpired, kInvalid);
  std::string error;
  if (db.save("用户", record, placeholder ? 2 : 1, &error)) return reply(response, "注册成功！", kOk, data);
  // Another registration of the same name won the race to the index.
  if (name_taken(user)) return reply(response, kNameTaken, kInvalid);
  return reply(response, "注册失败！" + error, kInternal, data);
}

// ----- password login ------------------------------------------------------

bool user_login(Request& request, Response& response) {
  const std::string user = request.param("user");
  const std::string password = request.param("password");
  if (has_quote(user) || has_quote(password)) return reply(response, kSpecialCharacters, kInvalid);
  if (gbk_length(user) < kMinNameBytes) return reply(response, "账号太短，至少6位", kInvalid);
  if (auto refusal = throttled(request, user)) return reply(response, *refusal, kInvalid);

  auto row = app().db.first_row("SELECT id,password FROM user WHERE name=?;", {user});
  if (!row) {
    count_failure(request, user);
    return reply(response, "账号不存在！", kInternal);
  }
  const std::int64_t id = json_to_int64((*row)["id"]);
  // The admin login accepts account 1 alone; others are turned away before their password is
  // verified.
  if (request.param("type") == "admin" && id != 1) {
    count_failure(request, user);
    return reply(response, "非管理员，登录失败，请勿恶意登录，多次登录失败会拉黑IP！", kInvalid, Json{{"token", ""}});
  }
  const std::string stored = json_to_text((*row)["password"]);
  if (!verify_password(stored, password)) {
    count_failure(request, user);
    return reply(response, "密码错误！", kInvalid);
  }
  // Takes just the account name; the client address is not passed.
  login_throttle().record_success(user);
  // Done here because the plain password is at hand and has just been verified against the stored
  // hash.
  rehash_if_old(id, stored, password);

  const std::string token = issue_token(std::to_string(id));
  if (token.empty()) return reply(response, "登录失败，请稍后再试", kInternal);
  // The token goes out twice, in the session and in the reply data; user_unlogin() revokes it from
  // the session value and from the token header.
  request.set_session_value("Login", token);
  return reply(response, "登录成功！", kOk, Json{{"token", token}});
}

// ----- password recovery ---------------------------------------------------

std::string with_scheme(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address.find("://") != std::string::npos ? address : "http://" + address;
}

bool is_loopback(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

// A Host header names the shop itself when it is the configured domain, or a
// loopback address with the port the shop listens on; anything else may be
// an attacker's name for the shop.
bool is_own_host(std::string_view host_header) {
  const std::string host = to_lower(host_header);
  const auto colon = host.rfind(':');
  // A colon inside brackets belongs to an IPv6 address: "[::1]" has no port, while "[::1]:8080"
  // splits into "[::1]" and "8080".
  const bool has_port = colon != std::string::npos && host.find(']', colon) == std::string::npos;
  const std::string name = has_port ? host.substr(0, colon) : host;
  // A Host header without a port means the HTTP default.
  const std::string port = has_port ? host.substr(colon + 1) : "80";
  if (name.empty()) return false;
  const std::string configured = to_lower(configured_host());
  // For the configured domain the port is not compared.
  if (!configured.empty() && name == configured) return true;
  // The server pointer is tested before its port is read, so without a server no loopback name
  // matches.
  return is_loopback(name) && app().server && port == std::to_string(app().server->port());
}

// The address mailed links start with: the site address setting, else the
// request's own host when it is the shop's.
std::optional<std::string> site_address(const Request& request) {
  const std::string configured = app().web_conf.text("domain");
  if (!configured.empty()) return with_scheme(configured);
  const std::string host = request.header("Host");
  if (is_own_host(host)) return with_scheme(host);
  return std::nullopt;
}

// Mails a reset link when name and mail address belong to the same account. The site address is
// settled before a token is created, so a site without one leaves no token behind.
bool user_findpwd(Request& request, Response& response) {
  const std::string user = request.param("user");
  const std::string mail = request.param("mail");
  auto row = app().db.first_row("SELECT id FROM user WHERE name=? AND mail=?;", {user, mail});
  if (!row) return reply(response, "找回密码失败", kInternal);

  const auto domain = site_address(request);
  if (!domain) return reply(response, "找回密码失败，网站未设置域名，请联系站长在后台设置网站域名", kInternal);
  const std::string title = app().web_conf.text("title");
  const std::string token = password_reset_tokens().create(json_to_int64((*row)["id"]), current_time());
  const std::string link = *domain + "/#/resetpwd?token=" + token;
  // {1} is the full link, used both as target and as visible text; {2} and {3} are the site's
  // address and title.
  const std::string body = format_text(
      "您正在找回密码，请在30分钟内打开以下链接设置新密码（链接只能使用一次）：<a href='{1}'>{1}</a>"
      "<br>如果这不是您本人的操作，请忽略本邮件。<a href='{2}'>{3}</a>",
      {link, *domain, title});
  const MailResult sent = send_mail(mail, "找回密码", body, user);
  const Json data = {{"error", sent.error}, {"msg", false}};
  if (sent.ok) return reply(response, "找回密码成功,请稍后查看邮件", kOk, data);
  // The link did not go out, so its token is withdrawn instead of waiting to expire.
  password_reset_tokens().revoke(token);
  return reply(response, "找回密码失败", 1070, data);
}

// Shared last step of reset and change; callers must have checked the new password and the user's
// right to set it. An empty hash or an update that changes no row is reported as a failure, and
// the session is then left alone.
bool store_new_password(Response& response, std::int64_t user_id, const std::string& new_password) {
  const std::string hash = hash_password(new_password);
  if (hash.empty() ||
      app().db.execute_changes(sql_update("user", "password=?", "id=?"), {hash, user_id}) <= 0)
    return reply(response, "修改密码失败，数据库内部错误，请联系管理员", kInternal);
  reply(response, "修改密码成功,请重新登录", kOk);
  // Ends the session opened under the old password, in line with the reply that asks for a new
  // login.
  drop_session(std::to_string(user_id));
  return true;
}

bool user_resetpwd(Request& request, Response& response) {
  const std::string new_password = request.param("newPassword");
  if (has_quote(new_password)) return reply(response, kSpecialCharacters, kInvalid);
  if (!length_within(new_password, kMinNameBytes, kMaxNameBytes)) return reply(response, "密码 6-20长度", kInvalid);
  // Consumed after the password checks, because a token works once: a password of the wrong length
  // must not cost the user the link.
  auto user_id = password_reset_tokens().consume(request.param("token"), current_time());
  if (!user_id) return reply(response, "重置链接无效或已过期，请重新找回密码", kInvalid);
  return store_new_password(response, *user_id, new_password);
}

// ----- password change -----------------------------------------------------

bool user_updatepwd(Request& request, Response& response) {
  const std::string user = request.param("user");
  const std::string password = request.param("password");
  const std::string new_password = request.param("newPassword");
  if (has_quote(user) || has_quote(new_password)) return reply(response, kSpecialCharacters, kInvalid);
  if (!length_within(user, kMinNameBytes, kMaxNameBytes)) return reply(response, "账号 6-20长度", kInvalid);
  if (!length_within(new_password, kMinNameBytes, kMaxNameBytes)) return reply(response, "密码 6-20长度", kInvalid);

  if (auto refusal = throttled(request, user)) return reply(response, *refusal, kInvalid);

  auto rows = app().db.query("SELECT id,password FROM user WHERE name=?;", {user});
  std::int64_t user_id = 0;
  if (rows) {
    for (const auto& row : *rows) {
      // The first row whose hash matches wins. No row, no match or a failed query leaves user_id
      // at 0, which is answered as a wrong password.
      if (!verify_password(json_to_text(row["password"]), password)) continue;
      user_id = json_to_int64(row["id"]);
      break;
    }
  }
  if (user_id <= 0) {
    count_failure(request, user);
    return reply(response, "账号与密码不对应，修改失败", kInternal);
  }
  login_throttle().record_success(user);
  return store_new_password(response, user_id, new_password);
}

// ----- logout and probes ---------------------------------------------------

bool user_unlogin(Request& request, Response& response) {
  // Both ways a caller can be identified end here, not only the cookie.
  app().sessions.revoke(request.session_value("Login"));
  app().sessions.revoke(request.header("token"));
  request.clear_session();
  return reply(response, "退出登录成功", kOk);
}

// Reads the UserType attribute already attached to the request; zero or below means not logged in
// and is answered with the login-needed code.
bool user_checklogin(Request& request, Response& response) {
  if (request.attr_int("UserType") <= 0) return reply(response, "登录时间到期", kLoginNeeded);
  return reply(response, "正常", kOk);
}

// The same test, but the reply code is kOk in both cases and the result is in the text and the
// "ok" field.
bool user_checklogin1(Request& request, Response& response) {
  const bool ok = request.attr_int("UserType") > 0;
  return reply(response, ok ? "true" : "false", kOk, Json{{"ok", ok}});
}

}  // namespace

void set_configured_host(std::string host) { configured_host_text() = std::move(host); }

std::string issue_token(const std::string& user_id) { return app().sessions.issue_token(user_id, current_time()); }

void drop_session(const std::string& user_id) { app().sessions.drop(user_id); }

// Finds whose site a visitor came through by the first label of the domain, looked up in the oem
// table. Without a label, with "www", or without a matching owner, the result is account 1.
std::int64_t inviter_by_domain(std::string_view domain_header, std::string_view host_header) {
  std::string label;
  // The domain header counts only if it contains a scheme; skipping three characters passes "://".
  // Otherwise the Host header supplies the label, so a host of abc.def.gh gives "abc".
  if (auto scheme = domain_header.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = domain_header.substr(scheme + 3);
    label = std::string(rest.substr(0, rest.find('.')));
  }
  if (label.empty()) label = std::string(host_header.substr(0, host_header.find('.')));
  if (label.empty() || label == "www") return 1;
  auto row = app().db.first_row(sql_select("oem", "domain=?"), {label});
  if (!row) return 1;
  const std::int64_t owner = json_to_int64((*row)["user_id"]);
  return owner == 0 ? 1 : owner;
}

// Returns the plain token for the link but stores its digest, so the table itself does not hold
// usable tokens. The table is in memory, and a restart voids outstanding links.
std::string PasswordResetTokens::create(std::int64_t user_id, std::int64_t now) {
  const std::string token = random_hex(32);
  std::lock_guard lock(mutex_);
  // Expired entries are cleared on each create, which keeps abandoned links from piling up.
  std::erase_if(by_digest_, [now](const auto& item) { return item.second.expires < now; });
  by_digest_[sha256_hex(token)] = Entry{user_id, now + kLifetimeSeconds};
  return token;
}

// Finding and erasing happen under one lock, so of two requests with the same token just one gets
// the user id. Empty, unknown and expired tokens all give nullopt.
std::optional<std::int64_t> PasswordResetTokens::consume(const std::string& token, std::int64_t now) {
  if (token.empty()) return std::nullopt;
  const std::string digest = sha256_hex(token);
  std::lock_guard lock(mutex_);
  auto it = by_digest_.find(digest);
  if (it == by_digest_.end()) return std::nullopt;
  const Entry entry = it->second;
  // Erased before the expiry check, so an expired entry goes as well. A token still works in the
  // very second it expires.
  by_digest_.erase(it);
  if (entry.expires < now) return std::nullopt;
  return entry.user_id;
}

// Revoking an unknown or already used token does nothing.
void PasswordResetTokens::revoke(const std::string& token) {
  const std::string digest = sha256_hex(token);
  std::lock_guard lock(mutex_);
  by_digest_.erase(digest);
}

// One table for the process, so a token created by one request is found by the next; the object's
// own mutex covers concurrent use.
PasswordResetTokens& password_reset_tokens() {
  static PasswordResetTokens tokens;
  return tokens;
}

// Binds paths to handlers. The password change answers under two spellings of its path, both
// tagged "login"; keep the pair in step, since they share one handler.
void register_account_routes(RouteTable& routes) {
  routes.add("/api/user/register", user_register);
  routes.add("/api/user/login", user_login);
  register_qq_start_routes(routes);
  routes.add("/api/user/findpwd", user_findpwd);
  routes.add("/api/user/resetpwd", user_resetpwd);
  routes.add("/api/user/unlogin", user_unlogin);
  routes.add("/api/user/checklogin", user_checklogin);
  routes.add("/api/user/checklogin1", user_checklogin1);
  register_qq_remove_route(routes);
  routes.add("/api/user/updatapwd", user_updatepwd, {"login"});
  routes.add("/api/user/updatepwd", user_updatepwd, {"login"});
}

}  // namespace orvane
