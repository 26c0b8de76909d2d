/*
 * Logs users in through a QQ relay and binds or unbinds a QQ openid on an account. qq_login_start
 * puts a one-time code into the callback address and replies with the relay URL. The callback
 * arrives at qq_login_finish, which binds when bindQQ is present and logs in otherwise. Either
 * path must use up its code before it changes an account or issues a token. An openid without a
 * finished account goes through qq_sign_up, which hands a ticket to the registration page.
 */
#include "web/qq_login.h"

#include "host/app.h"
#include "storage/program_settings.h"
#include "util/clock.h"
#include "util/random_text.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "util/text.h"
#include "web/accounts.h"
#include "api/reply.h"
#include "web/route_table.h"

namespace orvane {
namespace {

// Also the split point in bindQQ, where the user id follows the code with no separator.
// qq_login_start and qq_login_finish both depend on it.
constexpr std::size_t kBindCodeLength = 32;
constexpr std::int64_t kCallbackSeconds = 10 * 60;
constexpr std::int64_t kSignUpSeconds = 30 * 60;
// No bind code can hold this value, since binding needs a user id above 0. A login code thus
// cannot bind, nor a bind code log in.
constexpr std::string_view kLoginCode = "0";

std::optional<Json> user_by_openid(const std::string& openid) {
  return app().db.first_row(sql_select("user", "openid=?"), {openid});
}

bool refuse_while_off(Response& response) {
  return reply(response, "QQ登录未开启：站长尚未在后台开启QQ登录", kInvalid);
}

bool qq_login_start(Request& request, Response& response) {
  if (!qq_login_enabled()) return refuse_while_off(response);
  const std::int64_t user_id = request.attr_int("UserId");
  std::string callback = request.attr_text("domain") + "/api/user/login/QQ/res";
  // A logged-in user gets a bind code and a visitor a login code. For user 42, bindQQ is the
  // 32-character code followed by 42.
  if (user_id > 0)
    callback += "?bindQQ=" + qq_callback_codes().create(std::to_string(user_id), current_time()) +
                std::to_string(user_id);
  else
    callback += "?state=" + qq_callback_codes().create(std::string(kLoginCode), current_time());
  return reply(response, "获取成功", kOk, Json{{"url", qq_relay_url(callback)}});
}

// QQ sign-up: a placeholder account the registration page completes later.
bool qq_sign_up(Request& request, Response& response, const std::string& openid, std::optional<Json> existing) {
  // A placeholder left by an unfinished sign-up is filled in again, so repeated attempts with one
  // openid do not pile up accounts.
  Json record = existing ? *existing : Json::object();
  record["openid"] = openid;
  record["avatar"] = request.param("avatar");
  for (const char* column : {"name", "password", "mail", "qq", "wechat", "phone"}) record[column] = "";
  record["money"] = record["money_frozen"] = record["money_exp"] = 0;
  record["grade"] = 1;
  record["superior_id"] = inviter_by_domain(request.header("domain"), request.header("Host"));
  if (!existing) record.erase("id");
  std::string error;
  if (!app().db.save("用户", record, existing ? 2 : 1, &error)) return reply(response, "QQ登录失败 " + error, kInternal);
  // Made only after the save succeeded, so the ticket's openid has a stored account behind it.
  const std::string ticket = qq_sign_up_tickets().create(openid, current_time());
  response.redirect(format_text("/#/reg?ticket={1}", {ticket}));
  return true;
}

// The code is consumed before the openid is looked at, so a callback without a live login code
// creates no account and no token. Reloading a callback that was already used fails here too.
bool qq_login(Request& request, Response& response, const std::string& openid) {
  if (!qq_callback_codes().consume(request.param("state"), std::string(kLoginCode), current_time()))
    return reply(response, "QQ登录已失效，请重新发起QQ登录", kInvalid);
  auto owner = user_by_openid(openid);
  // An empty name marks a placeholder whose registration was never completed, so it is treated
  // like a missing account.
  if (!owner || json_to_text((*owner)["name"]).empty()) return qq_sign_up(request, response, openid, owner);
  const std::string token = issue_token(json_to_text((*owner)["id"]));
  if (token.empty()) return reply(response, "QQ登录失败，请稍后再试", kInternal);
  response.redirect(format_text("/admin/setTokenUser.html?token={1}&user={2}",
                                {token, url_encode(json_to_text((*owner)["name"]))}));
  return true;
}

bool qq_bind(Response& response, const std::string& openid, const std::string& code, std::int64_t bind_user) {
  if (auto owner = user_by_openid(openid))
    return reply(response,
                 format_text("QQ登录失败，已经绑定了其他账号（{1}），请解绑后重新尝试绑定！",
                             {json_to_text((*owner)["name"])}),
                 kInternal);
  // The code must have been made for this very id: one created for user 42 fails with 43 and stays
  // usable for 42. The check for another owner comes earlier, so that refusal does not use the
  // code up.
  if (!qq_callback_codes().consume(code, std::to_string(bind_user), current_time()))
    return reply(response, "QQ绑定失败，请关闭浏览器的无痕模式！（服务器不存在此数据）", kInternal);
  const std::int64_t changed = app().db.execute_changes(sql_update("user", "openid=?", "id=?"), {openid, bind_user});
  if (changed < 0) return reply(response, "QQ绑定失败，未找到用户", kInternal);
  if (changed == 0) return reply(response, "QQ绑定失败，数据未更新", kInternal);
  // The token belongs to the account that was just bound (decoded from bindQQ).
  const std::string token = issue_token(std::to_string(bind_user));
  // The binding is already stored at this point, so the reply reports success and asks for a new
  // login.
  if (token.empty()) return reply(response, "QQ绑定成功，请重新登录", kInternal);
  response.redirect(format_text("/admin/setTokenUser.html?token={1}", {token}));
  return true;
}

bool qq_login_finish(Request& request, Response& response) {
  if (!qq_login_enabled()) return refuse_while_off(response);
  const std::string openid = request.param("openid");
  // qq_unbind stores an empty openid, so an empty one must not reach user_by_openid, where it
  // could match any unbound account.
  if (openid.empty()) return reply(response, "QQ登录失败", kInternal);

  const std::string bind = request.param("bindQQ");
  if (bind.empty()) return qq_login(request, response, openid);
  // A bindQQ of 34 characters ending in 42 gives user 42. With 32 characters or fewer there is no
  // id, and the 0 is refused below.
  const std::int64_t bind_user = bind.size() > kBindCodeLength ? to_int64(bind.substr(kBindCodeLength)) : 0;
  if (bind_user <= 0) return reply(response, "QQ绑定失败，请关闭浏览器的无痕模式！（服务器不存在此数据）", kInternal);
  return qq_bind(response, openid, bind.substr(0, kBindCodeLength), bind_user);
}

bool qq_unbind(Request& request, Response& response) {
  const std::int64_t user_id = request.attr_int("UserId");
  // Needed despite the "login" tag, because login_filter lets visitors through when neither of its
  // settings blocks them.
  if (user_id <= 0) return reply(response, "未登录，无法解除绑定", kLoginNeeded);
  auto& db = app().db;
  auto user = db.first_row(sql_select_by_id("user", user_id));
  if (!user) return reply(response, "未找到用户", kInternal);
  // The match is on the first four bytes and case-sensitive, so TEST12 is refused and Test12 is
  // not.
  if (json_to_text((*user)["name"]).substr(0, 4) == "TEST")
    return reply(response, "您当前账号为默认账号，请修改登录账号后解绑", kQqMissing);
  if (!db.execute(sql_update("user", "openid=''", "id=?"), {user_id}))
    return reply(response, "解除绑定失败", kInternal);
  return reply(response, "QQ解绑成功", kOk);
}

}  // namespace

std::string OneTimeCodes::create(const std::string& value, std::int64_t now) {
  std::string code = random_letters(static_cast<int>(kBindCodeLength), 2);
  std::lock_guard lock(mutex_);
  // Clearing expired codes on each create keeps abandoned logins from filling the map.
  std::erase_if(codes_, [now](const auto& item) { return item.second.expires < now; });
  codes_[code] = Entry{value, now + lifetime_};
  return code;
}

std::optional<std::string> OneTimeCodes::peek(const std::string& code, std::int64_t now) const {
  std::lock_guard lock(mutex_);
  auto it = codes_.find(code);
  if (it == codes_.end() || it->second.expires < now) return std::nullopt;
  return it->second.value;
}

// The lookup and the erase share one lock, so two callbacks with the same code cannot both
// succeed. An expired code with the right value is removed but still gives false. The last second
// counts as live: a code made at 1000 with a lifetime of 600 works at 1600 and fails at 1601.
bool OneTimeCodes::consume(const std::string& code, const std::string& value, std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto it = codes_.find(code);
  if (it == codes_.end() || it->second.value != value) return false;
  const bool live = it->second.expires >= now;
  codes_.erase(it);
  return live;
}

// One store for the whole process, built on first use, so the start and finish handlers see the
// same codes.
OneTimeCodes& qq_callback_codes() {
  static OneTimeCodes codes(kCallbackSeconds);
  return codes;
}

OneTimeCodes& qq_sign_up_tickets() {
  static OneTimeCodes tickets(kSignUpSeconds);
  return tickets;
}

bool qq_login_enabled() { return app().web_conf.boolean("qq_login"); }

std::string qq_relay_url(const std::string& callback) {
  // Trailing slashes are dropped because the path added below begins with one.
  std::string base = program_setting(app().config_ini, "QQ登录中转地址");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/login.qq?method=login&callback=" + callback;
}

// Neither route is tagged "login", since a visitor must reach both in order to log in.
void register_qq_start_routes(RouteTable& routes) {
  routes.add("/api/user/login/QQ", qq_login_start);
  routes.add("/api/user/login/QQ/res", qq_login_finish);
}

void register_qq_remove_route(RouteTable& routes) {
  routes.add("/api/user/login/QQ/remove", qq_unbind, {"login"});
}

}  // namespace orvane
