#include "web/qq_login.h"

#include "host/app.h"
#include "host/program_settings.h"
#include "storage/random_text.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "util/text.h"
#include "web/accounts.h"
#include "web/reply.h"
#include "web/route_table.h"

namespace orvane {
namespace {

constexpr std::size_t kBindCodeLength = 32;

std::optional<Json> user_by_openid(const std::string& openid) {
  return app().db.first_row(sql_select("user", "openid=?"), {openid});
}

bool qq_login_start(Request& request, Response& response) {
  const std::int64_t user_id = request.attr_int("UserId");
  std::string callback = request.attr_text("domain") + "/api/user/login/QQ/res";
  if (user_id > 0) callback += "?bindQQ=" + qq_bind_codes().create(user_id) + std::to_string(user_id);
  return reply(response, "获取成功", kOk, Json{{"url", qq_relay_url(callback)}});
}

// QQ sign-up: a placeholder account the registration page completes later.
bool qq_sign_up(Request& request, Response& response, const std::string& openid, std::optional<Json> existing) {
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
  response.redirect(format_text("/#/reg?openid={1}", {url_encode(openid)}));
  return true;
}

bool qq_login_finish(Request& request, Response& response) {
  const std::string openid = request.param("openid");
  if (openid.empty()) return reply(response, "QQ登录失败", kInternal);

  const std::string bind = request.param("bindQQ");
  std::string code;
  std::int64_t bind_user = 0;
  if (bind.size() >= kBindCodeLength) {
    code = bind.substr(0, kBindCodeLength);
    bind_user = to_int64(bind.substr(kBindCodeLength));
  }

  auto owner = user_by_openid(openid);
  if (bind_user == 0 || code.empty()) {
    if (owner && !json_to_text((*owner)["name"]).empty()) {
      const std::string token = issue_token(json_to_text((*owner)["id"]));
      response.redirect(format_text("/admin/setTokenUser.html?token={1}&user={2}",
                                    {token, url_encode(json_to_text((*owner)["name"]))}));
      return true;
    }
    return qq_sign_up(request, response, openid, owner);
  }

  if (owner)
    return reply(response,
                 format_text("QQ登录失败，已经绑定了其他账号（{1}），请解绑后重新尝试绑定！",
                             {json_to_text((*owner)["name"])}),
                 kInternal);
  if (!qq_bind_codes().matches(code, bind_user))
    return reply(response, "QQ绑定失败，请关闭浏览器的无痕模式！（服务器不存在此数据）", kInternal);
  const std::int64_t changed = app().db.execute_changes(sql_update("user", "openid=?", "id=?"), {openid, bind_user});
  if (changed < 0) return reply(response, "QQ绑定失败，未找到用户", kInternal);
  if (changed == 0) return reply(response, "QQ绑定失败，数据未更新", kInternal);
  qq_bind_codes().remove(code);
  // The token belongs to the account that was just bound (decoded from bindQQ).
  const std::string token = issue_token(std::to_string(bind_user));
  response.redirect(format_text("/admin/setTokenUser.html?token={1}", {token}));
  return true;
}

bool qq_unbind(Request& request, Response& response) {
  const std::int64_t user_id = request.attr_int("UserId");
  if (user_id <= 0) return reply(response, "未登录，无法解除绑定", kLoginNeeded);
  auto& db = app().db;
  auto user = db.first_row(sql_select_by_id("user", user_id));
  if (!user) return reply(response, "未找到用户", kInternal);
  if (json_to_text((*user)["name"]).substr(0, 4) == "TEST")
    return reply(response, "您当前账号为默认账号，请修改登录账号后解绑", kQqMissing);
  if (!db.execute(sql_update("user", "openid=''", "id=?"), {user_id}))
    return reply(response, "解除绑定失败", kInternal);
  return reply(response, "QQ解绑成功", kOk);
}

}  // namespace

std::string QqBindCodes::create(std::int64_t user_id) {
  std::string code = random_letters(static_cast<int>(kBindCodeLength), 2);
  std::lock_guard lock(mutex_);
  codes_[code] = user_id;
  return code;
}

bool QqBindCodes::matches(const std::string& code, std::int64_t user_id) const {
  std::lock_guard lock(mutex_);
  auto it = codes_.find(code);
  return it != codes_.end() && it->second == user_id;
}

void QqBindCodes::remove(const std::string& code) {
  std::lock_guard lock(mutex_);
  codes_.erase(code);
}

QqBindCodes& qq_bind_codes() {
  static QqBindCodes codes;
  return codes;
}

std::string qq_relay_url(const std::string& callback) {
  std::string base = program_setting("QQ登录中转地址");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/login.qq?method=login&callback=" + callback;
}

void register_qq_start_routes(RouteTable& routes) {
  routes.add("/api/user/login/QQ", qq_login_start);
  routes.add("/api/user/login/QQ/res", qq_login_finish);
}

void register_qq_remove_route(RouteTable& routes) {
  routes.add("/api/user/login/QQ/remove", qq_unbind, {"login"});
}

}  // namespace orvane
