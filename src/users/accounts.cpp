/*
 * Takes a user's account through sign-up, log-in, password change, mailed recovery and log-out, on
 * top of the user table. Plain checks of the input come before the throttle, and the throttle
 * before a password is hashed, because hashing is costly and its pool can refuse work. Log-in and
 * password change share one throttle, so wrong guesses made through either count together, while
 * sign-ups have their own. Both ways of choosing a new password end in the same store step, which
 * also drops the user's session. A reset token is created for the mail, then either used up by the
 * reset or revoked when the mail fails.
 */
#include "users/accounts.h"

#include "integrations/mail.h"
#include "integrations/mail_sender.h"
#include "storage/database.h"
#include "storage/passwords.h"
#include "storage/program_settings.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "storage/sql_builders.h"
#include "users/invite_code.h"
#include "users/login_throttle.h"
#include "users/qq_login.h"
#include "users/sessions.h"
#include "util/clock.h"
#include "util/digest.h"
#include "util/encoding.h"
#include "util/random_text.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {
namespace {

constexpr std::size_t kMinNameBytes = 6;
constexpr std::size_t kMaxNameBytes = 20;
constexpr std::string_view kSpecialCharacters = "账号或密码禁止输入特殊字符";
constexpr std::string_view kNameTaken = "该用户已经被注册";
constexpr std::string_view kSignUpExpired = "QQ登录已过期，请重新使用QQ登录";
constexpr std::string_view kBusyText = "服务器繁忙，请稍后再试";
constexpr std::int64_t kSignUpWindowSeconds = 3600;
constexpr std::int64_t kDefaultSignUpsPerHour = 10;

bool has_quote(std::string_view text) { return text.find('\'') != std::string_view::npos; }

// Both limits are inclusive: with 6 and 20, lengths of 6 and 20 pass while 5 and 21 fail. The
// length is the one gbk_length gives, not the size of the string.
bool length_within(std::string_view text, std::size_t low, std::size_t high) {
  const std::size_t n = gbk_length(text);
  return n >= low && n <= high;
}

Failure refuse(int code, std::string_view message, Json data = Json::object()) {
  return fail(code, std::string(message), std::move(data));
}

// Zero and negative values give the fallback too, so setting a limit to 0 does not switch it off.
std::int64_t setting_or(const ShopSettings& settings, std::string_view key, std::int64_t fallback) {
  const std::int64_t value = settings.integer(key);
  return value > 0 ? value : fallback;
}

LoginThrottle::Limits throttle_limits(const ShopSettings& settings) {
  const LoginThrottle::Limits defaults;
  LoginThrottle::Limits limits;
  limits.per_address = static_cast<int>(setting_or(settings, "login_fail_address_max", defaults.per_address));
  limits.per_account = static_cast<int>(setting_or(settings, "login_fail_account_max", defaults.per_account));
  // The setting is in minutes and the limit in seconds, so the default is divided first and both
  // take the same way back: a setting of 15 gives 900.
  limits.window_seconds = setting_or(settings, "login_fail_minutes", defaults.window_seconds / 60) * 60;
  return limits;
}

Failure busy() { return fail(kBusy, std::string(kBusyText)); }

// Trailing slashes are cut because the callers append a path that starts with one. An address that
// already names a scheme keeps it.
std::string with_scheme(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address.find("://") != std::string::npos ? address : "http://" + address;
}

bool is_loopback(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

}  // namespace

// ----- failed-login throttle -------------------------------------------------

// The refusal text while the address or the (account, address) is throttled,
// or while an attacked account's check of this second is taken; checked
// before any hash is computed.
std::optional<std::string> AccountService::throttled(const Caller& caller, const std::string& user) {
  const auto verdict = throttle_.check_login(caller.address, user, throttle_limits(settings_), current_time());
  // Tested before allowed(), since this refusal has its own text with a fixed wait of one second.
  if (verdict.slowed) return std::string("登录尝试过于频繁，请1秒后再试");
  if (verdict.allowed()) return std::nullopt;
  // Rounds up to whole minutes: 61 seconds gives 120 / 60 = 2, and a wait of 1 second still reads
  // as 1 minute, not 0.
  return format_text("登录失败次数过多，请{1}分钟后再试", {std::to_string((verdict.wait_seconds + 59) / 60)});
}

// A check the full hashing pool refused: "busy", and the address and account
// are marked so that a flood meeting only "busy" is slowed too.
Failure AccountService::busy_check(const Caller& caller, const std::string& user) {
  throttle_.record_login_busy(caller.address, user, throttle_limits(settings_), current_time());
  return busy();
}

// Unknown names, wrong passwords and ordinary accounts on the administrator's page all end here,
// so trying out names uses up the same allowance as guessing passwords.
void AccountService::count_failure(const Caller& caller, const std::string& user) {
  throttle_.record_login_failure(caller.address, user, throttle_limits(settings_), current_time());
}

// A good password of an older, costlier hash is hashed again as it is now.
void AccountService::rehash_if_old(std::int64_t user_id, const std::string& stored, const std::string& password) {
  if (!password_needs_rehash(stored)) return;
  const auto hash = try_hash_password(password);
  if (!hash || hash->empty()) return;  // next time, when the pool has room
  // The old hash in the condition makes this a compare-and-set: if the password was changed since
  // it was read, no row matches and the newer one stays.
  db_.execute_changes("UPDATE user SET password=? WHERE id=? AND password=?", {*hash, user_id, stored});
}

bool AccountService::name_taken(const std::string& user) {
  return db_.first_row("SELECT id FROM user WHERE name=?", {user}).has_value();
}

// ----- registration --------------------------------------------------------

Result<Done> AccountService::register_user(const Registration& input) {
  const std::string& user = input.user;
  const std::string& password = input.password;
  // An id of 0 means the code named no inviter; the inviter is then looked up by the domain the
  // request came through.
  const std::int64_t sid_inviter = to_int64(decode_invite_code(program_settings_, input.sid));

  // A QQ sign-up completes its placeholder account, found through the ticket
  // of the QQ callback, never through an openid the caller names.
  std::string openid;
  std::optional<Json> placeholder;
  if (!input.ticket.empty()) {
    // Only looked at here, so a sign-up refused by one of the checks below can be corrected and
    // sent again with the same ticket.
    auto ticket_openid = qq_sign_up_tickets_.peek(input.ticket, current_time());
    if (!ticket_openid) return refuse(kInvalid, kSignUpExpired);
    openid = *ticket_openid;
    placeholder = db_.first_row(sql_select("user", "openid=?"), {openid});
    // A placeholder is a row whose name is still empty. A row with a name is a finished account,
    // which must not be overwritten by a second sign-up.
    if (placeholder && !json_to_text((*placeholder)["name"]).empty())
      return refuse(kLoginNeeded, "该QQ已绑定过账号，请前往登录页面");
  }
  if (has_quote(user) || has_quote(password)) return refuse(kInvalid, kSpecialCharacters);
  if (!length_within(user, kMinNameBytes, kMaxNameBytes)) return refuse(kInvalid, "账号 6-20长度");
  if (!length_within(password, kMinNameBytes, kMaxNameBytes)) return refuse(kInvalid, "密码 6-20长度");
  // A fast, friendly answer; the unique index on the name decides at insert.
  if (name_taken(user)) return refuse(kInvalid, kNameTaken);
  if (input.qq.empty()) return refuse(kInvalid, "QQ号码必须填写");

  // This call also counts the attempt, so it comes after the input checks: a mistyped form does
  // not use up the address's allowance. It must stay before the hash, which it limits.
  if (!sign_up_allowed(input.address)) return refuse(kInvalid, "注册过于频繁，请稍后再试");
  const std::int64_t inviter =
      sid_inviter != 0 ? sid_inviter : inviter_by_domain(db_, input.domain_header, input.host_header);
  // Starting from the placeholder's row keeps its id, and the columns not set below, for the save.
  Json record = placeholder ? *placeholder : Json::object();
  record["name"] = user;
  const auto hash = try_hash_password(password);
  // No value means that the hashing pool refused the work; an empty hash is a real failure and is
  // answered further down.
  if (!hash) return busy();
  record["password"] = *hash;
  record["superior_id"] = inviter;
  record["qq"] = input.qq;
  record["mail"] = input.qq + "@qq.com";
  record["money"] = record["money_frozen"] = record["money_exp"] = 0;
  record["wechat"] = record["phone"] = "";
  record["grade"] = 1;
  if (!openid.empty()) record["openid"] = openid;
  if (!placeholder) record.erase("id");

  const Json data = {{"user", user}};
  if (json_to_text(record["password"]).empty()) return refuse(kInternal, "注册失败！密码处理失败", data);
  // The ticket is used up only now, after the hash, so a busy answer leaves it valid. Of two
  // requests that both passed the look above, the later one is refused here.
  if (!input.ticket.empty() && !qq_sign_up_tickets_.consume(input.ticket, openid, current_time()))
    return refuse(kInvalid, kSignUpExpired);
  std::string error;
  // The mode is 2 when the record completes an existing row and 1 when it is a new one.
  if (db_.save("用户", record, placeholder ? 2 : 1, &error)) return Done{"注册成功！", data};
  // Another registration of the same name won the race to the index.
  if (name_taken(user)) return refuse(kInvalid, kNameTaken);
  return refuse(kInternal, "注册失败！" + error, data);
}

// Every sign-up that reaches the password hash counts for its address. The
// machine itself (the owner's browser, or a proxy that named no client) is
// one address shared by everyone: it is not held to one visitor's limit.
bool AccountService::sign_up_allowed(const std::string& address) {
  if (address.empty() || address == "::1" || address.starts_with("127.")) return true;
  LoginThrottle::Limits limits;
  limits.per_address = static_cast<int>(setting_or(settings_, "register_address_max", kDefaultSignUpsPerHour));
  // The address is passed as the account as well, so both counts rise together and need the same
  // limit; a smaller one here would take effect first.
  limits.per_account = limits.per_address;
  limits.window_seconds = kSignUpWindowSeconds;
  const std::int64_t now = current_time();
  // Asked before recording, so a refused attempt is not counted.
  if (sign_up_throttle_.wait_seconds(address, address, limits, now) > 0) return false;
  sign_up_throttle_.record_failure(address, address, limits, now);
  return true;
}

// ----- password login ------------------------------------------------------

Result<std::string> AccountService::log_in(const Caller& caller, const Credentials& input) {
  const std::string& user = input.user;
  if (has_quote(user) || has_quote(input.password)) return refuse(kInvalid, kSpecialCharacters);
  if (gbk_length(user) < kMinNameBytes) return refuse(kInvalid, "账号太短，至少6位");
  if (auto refusal = throttled(caller, user)) return refuse(kInvalid, *refusal);

  auto row = db_.first_row("SELECT id,password FROM user WHERE name=?;", {user});
  if (!row) {
    count_failure(caller, user);
    return refuse(kInternal, "账号不存在！");
  }
  const std::int64_t id = json_to_int64((*row)["id"]);
  // Decided before the password is looked at, so the answer on the administrator's page does not
  // tell whether another account's password was right.
  if (input.as_administrator && id != Caller::kAdministratorId) {
    count_failure(caller, user);
    return refuse(kInvalid, "非管理员，登录失败，请勿恶意登录，多次登录失败会拉黑IP！", Json{{"token", ""}});
  }
  const std::string stored = json_to_text((*row)["password"]);
  const auto good = try_verify_password(stored, input.password);
  // No value means the check was not made, which is different from a wrong password: the caller is
  // told to retry and no failed guess is counted.
  if (!good) return busy_check(caller, user);
  if (!*good) {
    count_failure(caller, user);
    return refuse(kInvalid, "密码错误！");
  }
  throttle_.record_login_success(caller.address, user);
  // The plain password is at hand only during a log-in, so this is where an old hash can be
  // replaced. It must follow the check, or a wrong password would be stored.
  rehash_if_old(id, stored, input.password);

  std::string token = sessions_.issue_token(id);
  if (token.empty()) return refuse(kInternal, "登录失败，请稍后再试");
  return token;
}

// ----- password recovery ---------------------------------------------------

// A Host header names the shop itself when it is the configured domain, or a
// loopback address with the port the shop listens on; anything else may be
// an attacker's name for the shop.
bool AccountService::is_own_host(std::string_view host_header) const {
  const std::string host = to_lower(host_header);
  const auto colon = host.rfind(':');
  // A last colon followed by a closing bracket belongs to an IPv6 address, not to a port. So
  // "[::1]" stays whole with port 80, while "[::1]:8080" splits into "[::1]" and "8080".
  const bool has_port = colon != std::string::npos && host.find(']', colon) == std::string::npos;
  const std::string name = has_port ? host.substr(0, colon) : host;
  const std::string port = has_port ? host.substr(colon + 1) : "80";
  if (name.empty()) return false;
  const std::string configured = to_lower(own_host_.configured);
  // The configured domain matches with any port; only loopback names must also carry the port
  // being listened on.
  if (!configured.empty() && name == configured) return true;
  if (!is_loopback(name) || !own_host_.listening_port) return false;
  const int listening = own_host_.listening_port();
  // A listening port of 0 means the shop is not listening, and then no loopback host is accepted.
  return listening > 0 && port == std::to_string(listening);
}

// The address mailed links start with: the site address setting, else the
// request's own host when it is the shop's.
std::optional<std::string> AccountService::site_address(const std::string& host_header) const {
  // The setting wins over the request, so once it is filled in the Host header has no influence on
  // mailed links.
  const std::string configured = settings_.text("domain");
  if (!configured.empty()) return with_scheme(configured);
  if (is_own_host(host_header)) return with_scheme(host_header);
  return std::nullopt;
}

Result<Done> AccountService::find_password(const PasswordRecovery& input) {
  // Name and mail must belong to the same row; the refusal does not say which of them was wrong.
  auto row = db_.first_row("SELECT id FROM user WHERE name=? AND mail=?;", {input.user, input.mail});
  if (!row) return refuse(kInternal, "找回密码失败");

  const auto domain = site_address(input.host_header);
  // Settled before the token is created, so a shop without a usable address leaves no unused token
  // in the store.
  if (!domain) return refuse(kInternal, "找回密码失败，网站未设置域名，请联系站长在后台设置网站域名");
  const std::string title = settings_.text("title");
  const std::string token = reset_tokens_.create(json_to_int64((*row)["id"]), current_time());
  const std::string link = *domain + "/#/resetpwd?token=" + token;
  const std::string body = format_text(
      "您正在找回密码，请在30分钟内打开以下链接设置新密码（链接只能使用一次）：<a href='{1}'>{1}</a>"
      "<br>如果这不是您本人的操作，请忽略本邮件。<a href='{2}'>{3}</a>",
      {link, *domain, title});
  const MailResult sent = send_mail(mail_.settings(), title, input.mail, "找回密码", body, input.user);
  const Json data = {{"error", sent.error}, {"msg", false}};
  if (sent.ok) return Done{"找回密码成功,请稍后查看邮件", data};
  // The link reached nobody, so its token is withdrawn instead of staying valid until it expires.
  reset_tokens_.revoke(token);
  return refuse(1070, "找回密码失败", data);
}

// Does not ask who is calling: callers must first have checked the old password or used up a reset
// token for this user id.
Result<Done> AccountService::store_new_password(std::int64_t user_id, const std::string& new_password) {
  const auto hash = try_hash_password(new_password);
  if (!hash) return busy();
  // The empty hash is tested first, so it is never written. An update that changes no row, such as
  // for a user since deleted, counts as a failure.
  if (hash->empty() || db_.execute_changes(sql_update("user", "password=?", "id=?"), {*hash, user_id}) <= 0)
    return refuse(kInternal, "修改密码失败，数据库内部错误，请联系管理员");
  // Comes after the write, so a failed change leaves the user logged in.
  sessions_.drop_session(user_id);
  return Done{"修改密码成功,请重新登录"};
}

Result<Done> AccountService::reset_password(const std::string& token, const std::string& new_password) {
  if (has_quote(new_password)) return refuse(kInvalid, kSpecialCharacters);
  if (!length_within(new_password, kMinNameBytes, kMaxNameBytes)) return refuse(kInvalid, "密码 6-20长度");
  // Taking the token uses it up, so the new password is checked first: one that is too short can
  // be corrected with the same link.
  auto user_id = reset_tokens_.consume(token, current_time());
  if (!user_id) return refuse(kInvalid, "重置链接无效或已过期，请重新找回密码");
  return store_new_password(*user_id, new_password);
}

// ----- password change -----------------------------------------------------

Result<Done> AccountService::change_password(const Caller& caller, const PasswordChange& input) {
  const std::string& user = input.user;
  if (has_quote(user) || has_quote(input.new_password)) return refuse(kInvalid, kSpecialCharacters);
  if (!length_within(user, kMinNameBytes, kMaxNameBytes)) return refuse(kInvalid, "账号 6-20长度");
  if (!length_within(input.new_password, kMinNameBytes, kMaxNameBytes)) return refuse(kInvalid, "密码 6-20长度");

  if (auto refusal = throttled(caller, user)) return refuse(kInvalid, *refusal);

  auto rows = db_.query("SELECT id,password FROM user WHERE name=?;", {user});
  // Stays 0 when the query fails, the name is unknown or no password matches, so all three get the
  // same answer and count as a failure.
  std::int64_t user_id = 0;
  if (rows) {
    for (const auto& row : *rows) {
      const auto good = try_verify_password(json_to_text(row["password"]), input.password);
      if (!good) return busy_check(caller, user);
      if (!*good) continue;
      user_id = json_to_int64(row["id"]);
      break;
    }
  }
  if (user_id <= 0) {
    count_failure(caller, user);
    return refuse(kInternal, "账号与密码不对应，修改失败");
  }
  // Cleared once the old password is proven, whether or not the new one can then be stored.
  throttle_.record_login_success(caller.address, user);
  return store_new_password(user_id, input.new_password);
}

// ----- logout and probes ---------------------------------------------------

Done AccountService::log_out(const std::string& cookie_token, const std::string& header_token) {
  sessions_.revoke(cookie_token);
  sessions_.revoke(header_token);
  return Done{"退出登录成功"};
}

Result<Done> AccountService::check_login(const Caller& caller) const {
  if (!caller.logged_in()) return refuse(kLoginNeeded, "登录时间到期");
  return Done{"正常"};
}

bool AccountService::uses_default_password(std::int64_t user_id) const {
  auto row = db_.first_row("SELECT password FROM user WHERE id=?;", {user_id});
  if (!row) return false;
  const std::string fallback = program_setting(program_settings_, "管理员默认密码");
  // With no default configured the answer is false without a hash being computed; otherwise each
  // call costs a full password check.
  return !fallback.empty() && verify_password(json_to_text((*row)["password"]), fallback);
}

// Unlike check_login, this succeeds for a visitor who is not logged in and reports the state as
// data.
Done AccountService::login_state(const Caller& caller) const {
  const bool ok = caller.logged_in();
  return Done{ok ? "true" : "false", Json{{"ok", ok}}};
}

// ----- reset tokens ----------------------------------------------------------

namespace {
// Sets reset tokens apart from other codes in the same store; create, consume and revoke must all
// use it.
constexpr const char* kResetPurpose = "password_reset";
}

std::string PasswordResetTokens::create(std::int64_t user_id, std::int64_t now) {
  const std::string token = random_hex(32);
  // The caller gets the plain token and the store only its digest, so a stored entry cannot be
  // turned back into a link. A token made at 1000 expires at 2800.
  store_->put(kResetPurpose, sha256_hex(token), std::to_string(user_id), now + kLifetimeSeconds, now);
  return token;
}

std::optional<std::int64_t> PasswordResetTokens::consume(const std::string& token, std::int64_t now) {
  if (token.empty()) return std::nullopt;
  // Taking removes the entry, so a second use of the same link finds nothing.
  auto user = store_->take(kResetPurpose, sha256_hex(token), std::nullopt, now);
  if (!user) return std::nullopt;
  return to_int64(*user);
}

void PasswordResetTokens::revoke(const std::string& token) { store_->remove(kResetPurpose, sha256_hex(token)); }

}  // namespace orvane
