#include "web/accounts.h"

#include "host/app.h"
#include "integrations/mail.h"
#include "storage/clock.h"
#include "storage/passwords.h"
#include "storage/random_text.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "util/digest.h"
#include "util/text.h"
#include "web/invite_code.h"
#include "web/qq_login.h"
#include "web/reply.h"
#include "web/route_table.h"

namespace orvane {
namespace {

constexpr std::size_t kMinNameBytes = 6;
constexpr std::size_t kMaxNameBytes = 20;
constexpr std::string_view kSpecialCharacters = "账号或密码禁止输入特殊字符";

bool has_quote(std::string_view text) { return text.find('\'') != std::string_view::npos; }

bool length_within(std::string_view text, std::size_t low, std::size_t high) {
  const std::size_t n = gbk_length(text);
  return n >= low && n <= high;
}

std::optional<Json> user_by_openid(const std::string& openid) {
  return app().db.first_row(sql_select("user", "openid=?"), {openid});
}

// ----- registration --------------------------------------------------------

bool user_register(Request& request, Response& response) {
  const std::string user = request.param("user");
  const std::string password = request.param("password");
  const std::string qq = request.param("qq");
  const std::string openid = request.param("openid");
  const std::int64_t sid_inviter = to_int64(decode_invite_code(request.param("sid")));
  auto& db = app().db;

  std::optional<Json> placeholder;
  if (!openid.empty()) {
    placeholder = user_by_openid(openid);
    if (placeholder && !json_to_text((*placeholder)["name"]).empty())
      return reply(response, "该QQ已绑定过账号，请前往登录页面", kLoginNeeded);
  }
  if (has_quote(user) || has_quote(password)) return reply(response, kSpecialCharacters, kInvalid);
  if (!length_within(user, kMinNameBytes, kMaxNameBytes)) return reply(response, "账号 6-20长度", kInvalid);
  if (!length_within(password, kMinNameBytes, kMaxNameBytes)) return reply(response, "密码 6-20长度", kInvalid);
  if (db.first_row("SELECT id FROM user WHERE name=?", {user})) return reply(response, "该用户已经被注册", kInvalid);
  if (qq.empty()) return reply(response, "QQ号码必须填写", kInvalid);

  const std::int64_t inviter =
      sid_inviter != 0 ? sid_inviter : inviter_by_domain(request.header("domain"), request.header("Host"));
  Json record = placeholder ? *placeholder : Json::object();
  record["name"] = user;
  record["password"] = hash_password(password);
  record["superior_id"] = inviter;
  record["qq"] = qq;
  record["mail"] = qq + "@qq.com";
  record["money"] = record["money_frozen"] = record["money_exp"] = 0;
  record["wechat"] = record["phone"] = "";
  record["grade"] = 1;
  if (!placeholder) record.erase("id");

  const Json data = {{"user", user}, {"password", password}};
  std::string error;
  if (json_to_text(record["password"]).empty()) error = "密码处理失败";
  else if (db.save("用户", record, placeholder ? 2 : 1, &error)) return reply(response, "注册成功！", kOk, data);
  return reply(response, "注册失败！" + error, kInternal, data);
}

// ----- password login ------------------------------------------------------

bool user_login(Request& request, Response& response) {
  const std::string user = request.param("user");
  const std::string password = request.param("password");
  if (has_quote(user) || has_quote(password)) return reply(response, kSpecialCharacters, kInvalid);
  if (gbk_length(user) < kMinNameBytes) return reply(response, "账号太短，至少6位", kInvalid);

  auto row = app().db.first_row("SELECT id,password FROM user WHERE name=?;", {user});
  if (!row) return reply(response, "账号不存在！", kInternal);
  const std::int64_t id = json_to_int64((*row)["id"]);
  if (request.param("type") == "admin" && id != 1)
    return reply(response, "非管理员，登录失败，请勿恶意登录，多次登录失败会拉黑IP！", kInvalid, Json{{"token", ""}});
  if (!verify_password(json_to_text((*row)["password"]), password)) return reply(response, "密码错误！", kInvalid);

  const std::string token = issue_token(std::to_string(id));
  request.set_session_value("Login", token);
  return reply(response, "登录成功！", kOk, Json{{"token", token}});
}

// ----- password recovery ---------------------------------------------------

bool user_findpwd(Request& request, Response& response) {
  const std::string user = request.param("user");
  const std::string mail = request.param("mail");
  auto row = app().db.first_row("SELECT id FROM user WHERE name=? AND mail=?;", {user, mail});
  if (!row) return reply(response, "找回密码失败", kInternal);

  const std::string domain = request.attr_text("domain");
  const std::string title = app().web_conf.text("title");
  const std::string token = password_reset_tokens().create(json_to_int64((*row)["id"]), current_time());
  const std::string link = domain + "/#/resetpwd?token=" + token;
  const std::string body = format_text(
      "您正在找回密码，请在30分钟内打开以下链接设置新密码（链接只能使用一次）：<a href='{1}'>{1}</a>"
      "<br>如果这不是您本人的操作，请忽略本邮件。<a href='{2}'>{3}</a>",
      {link, domain, title});
  const MailResult sent = send_mail(mail, "找回密码", body, user);
  const Json data = {{"error", sent.error}, {"msg", false}};
  if (sent.ok) return reply(response, "找回密码成功,请稍后查看邮件", kOk, data);
  password_reset_tokens().revoke(token);
  return reply(response, "找回密码失败", 1070, data);
}

bool store_new_password(Response& response, std::int64_t user_id, const std::string& new_password) {
  const std::string hash = hash_password(new_password);
  if (hash.empty() ||
      app().db.execute_changes(sql_update("user", "password=?", "id=?"), {hash, user_id}) <= 0)
    return reply(response, "修改密码失败，数据库内部错误，请联系管理员", kInternal);
  reply(response, "修改密码成功,请重新登录", kOk);
  drop_session(std::to_string(user_id));
  return true;
}

bool user_resetpwd(Request& request, Response& response) {
  const std::string new_password = request.param("newPassword");
  if (has_quote(new_password)) return reply(response, kSpecialCharacters, kInvalid);
  if (!length_within(new_password, kMinNameBytes, kMaxNameBytes)) return reply(response, "密码 6-20长度", kInvalid);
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

  auto rows = app().db.query("SELECT id,password FROM user WHERE name=?;", {user});
  std::int64_t user_id = 0;
  if (rows) {
    for (const auto& row : *rows) {
      if (!verify_password(json_to_text(row["password"]), password)) continue;
      user_id = json_to_int64(row["id"]);
      break;
    }
  }
  if (user_id <= 0) return reply(response, "账号与密码不对应，修改失败", kInternal);
  return store_new_password(response, user_id, new_password);
}

// ----- logout and probes ---------------------------------------------------

bool user_unlogin(Request& request, Response& response) {
  request.clear_session();
  return reply(response, "退出登录成功", kOk);
}

bool user_checklogin(Request& request, Response& response) {
  if (request.attr_int("UserType") <= 0) return reply(response, "登录时间到期", kLoginNeeded);
  return reply(response, "正常", kOk);
}

bool user_checklogin1(Request& request, Response& response) {
  const bool ok = request.attr_int("UserType") > 0;
  return reply(response, ok ? "true" : "false", kOk, Json{{"ok", ok}});
}

}  // namespace

std::string issue_token(const std::string& user_id) { return app().sessions.issue_token(user_id, current_time()); }

void drop_session(const std::string& user_id) { app().sessions.drop(user_id); }

std::int64_t inviter_by_domain(std::string_view domain_header, std::string_view host_header) {
  std::string label;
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

std::string PasswordResetTokens::create(std::int64_t user_id, std::int64_t now) {
  const std::string token = random_hex(32);
  std::lock_guard lock(mutex_);
  std::erase_if(by_digest_, [now](const auto& item) { return item.second.expires < now; });
  by_digest_[sha256_hex(token)] = Entry{user_id, now + kLifetimeSeconds};
  return token;
}

std::optional<std::int64_t> PasswordResetTokens::consume(const std::string& token, std::int64_t now) {
  if (token.empty()) return std::nullopt;
  const std::string digest = sha256_hex(token);
  std::lock_guard lock(mutex_);
  auto it = by_digest_.find(digest);
  if (it == by_digest_.end()) return std::nullopt;
  const Entry entry = it->second;
  by_digest_.erase(it);
  if (entry.expires < now) return std::nullopt;
  return entry.user_id;
}

void PasswordResetTokens::revoke(const std::string& token) {
  const std::string digest = sha256_hex(token);
  std::lock_guard lock(mutex_);
  by_digest_.erase(digest);
}

PasswordResetTokens& password_reset_tokens() {
  static PasswordResetTokens tokens;
  return tokens;
}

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
