/*
 * Carries a QQ login over two requests joined by a one-time code. start puts a fresh code into the
 * callback address given to the relay, and finish takes the relay's answer: with a bind value the
 * QQ account is attached to a user, otherwise the visitor is logged in or given a placeholder
 * account. Both paths use up the code before anything is written to the user table. Codes and
 * tickets come from two OneTimeCodes objects with separate purposes, so neither can stand in for
 * the other.
 */
#include "users/qq_login.h"

#include "storage/database.h"
#include "storage/ini_file.h"
#include "storage/program_settings.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "storage/sql_builders.h"
#include "users/invite_code.h"
#include "users/login_codes.h"
#include "util/clock.h"
#include "util/digest.h"
#include "util/escaping.h"
#include "util/random_text.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {
namespace {

// Fixed, because bindQQ joins code and user id without a separator and finish splits it at this
// length.
constexpr std::size_t kBindCodeLength = 32;
// Never the id of a binding, since finish refuses ids of 0 or less; a binding code therefore
// cannot complete a login, nor a login code a binding.
constexpr std::string_view kLoginCode = "0";
constexpr std::string_view kBindLost = "QQ绑定失败，请关闭浏览器的无痕模式！（服务器不存在此数据）";

Failure off() { return fail(kInvalid, "QQ登录未开启：站长尚未在后台开启QQ登录"); }

}  // namespace

// The caller gets the plain code while the store is given only its SHA-256 digest, so peek and
// consume must hash their input the same way. With a lifetime of 600, a code made at 1000 is
// stored with expiry 1600.
std::string OneTimeCodes::create(const std::string& value, std::int64_t now) {
  std::string code = random_letters(static_cast<int>(kBindCodeLength), 2);
  store_->put(purpose_, sha256_hex(code), value, now + lifetime_, now);
  return code;
}

std::optional<std::string> OneTimeCodes::peek(const std::string& code, std::int64_t now) const {
  return store_->peek(purpose_, sha256_hex(code), now);
}

bool OneTimeCodes::consume(const std::string& code, const std::string& value, std::int64_t now) {
  return store_->take(purpose_, sha256_hex(code), value, now).has_value();
}

bool QqLogin::enabled() const { return settings_.boolean("qq_login"); }

std::string QqLogin::relay_url(const std::string& callback) const {
  std::string base = program_setting(program_settings_, "QQ登录中转地址");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/login.qq?method=login&callback=" + callback;
}

std::optional<Json> QqLogin::user_by_openid(const std::string& openid) {
  return db_.first_row(sql_select("user", "openid=?"), {openid});
}

Result<std::string> QqLogin::start(const Caller& caller) {
  if (!enabled()) return off();
  std::string callback = caller.site + "/api/user/login/QQ/res";
  // For user 57 the parameter is 32 letters followed by "57", and the code itself also holds "57",
  // which bind compares later.
  if (caller.logged_in())
    callback += "?bindQQ=" + callback_codes_.create(std::to_string(caller.user_id), current_time()) +
                std::to_string(caller.user_id);
  else
    callback += "?state=" + callback_codes_.create(std::string(kLoginCode), current_time());
  return relay_url(callback);
}

// An existing row comes from a sign-up that was never completed. Starting from its copy keeps the
// id, so the same row is reset and saved again instead of a second one being added for the openid.
Result<Redirect> QqLogin::sign_up(const QqCallback& callback, std::optional<Json> existing) {
  Json record = existing ? *existing : Json::object();
  record["openid"] = callback.openid;
  record["avatar"] = callback.avatar;
  for (const char* column : {"name", "password", "mail", "qq", "wechat", "phone"}) record[column] = "";
  record["money"] = record["money_frozen"] = record["money_exp"] = 0;
  record["grade"] = 1;
  record["superior_id"] = inviter_by_domain(db_, callback.domain_header, callback.host_header);
  if (!existing) record.erase("id");
  std::string error;
  if (!db_.save("用户", record, existing ? 2 : 1, &error)) return fail(kInternal, "QQ登录失败 " + error);
  // Made only after the row is saved, so a ticket always has a placeholder account behind it.
  const std::string ticket = sign_up_tickets_.create(callback.openid, current_time());
  return Redirect{format_text("/#/reg?ticket={1}", {ticket})};
}

Result<Redirect> QqLogin::log_in(const QqCallback& callback) {
  if (!callback_codes_.consume(callback.state, std::string(kLoginCode), current_time()))
    return fail(kInvalid, "QQ登录已失效，请重新发起QQ登录");
  auto owner = user_by_openid(callback.openid);
  // A row with an empty name is still a placeholder, so it goes through sign_up again and gets a
  // new ticket.
  if (!owner || json_to_text((*owner)["name"]).empty()) return sign_up(callback, owner);
  const std::string code = login_codes_.issue_login_code(json_to_int64((*owner)["id"]));
  return Redirect{format_text("/admin/setTokenUser.html?code={1}&user={2}",
                              {code, url_encode(json_to_text((*owner)["name"]))})};
}

Result<Redirect> QqLogin::bind(const std::string& openid, const std::string& code, std::int64_t bind_user) {
  // Checked before the code is consumed, so this refusal leaves the code usable.
  if (auto owner = user_by_openid(openid))
    return fail(kInternal, format_text("QQ登录失败，已经绑定了其他账号（{1}），请解绑后重新尝试绑定！",
                                       {json_to_text((*owner)["name"])}));
  // The id arrives in the callback and could differ from the one start wrote: a code holding "57"
  // sent with id 58 fails here.
  if (!callback_codes_.consume(code, std::to_string(bind_user), current_time()))
    return fail(kInternal, std::string(kBindLost));
  // Only a positive count of changed rows goes on to a login code.
  const std::int64_t changed = db_.execute_changes(sql_update("user", "openid=?", "id=?"), {openid, bind_user});
  if (changed < 0) return fail(kInternal, "QQ绑定失败，未找到用户");
  if (changed == 0) return fail(kInternal, "QQ绑定失败，数据未更新");
  // The code logs in the account that was just bound (decoded from bindQQ).
  return Redirect{format_text("/admin/setTokenUser.html?code={1}", {login_codes_.issue_login_code(bind_user)})};
}

Result<Redirect> QqLogin::finish(const QqCallback& callback) {
  if (!enabled()) return off();
  // Unbound users hold an empty openid, so an empty one let through here could match somebody
  // else's row.
  if (callback.openid.empty()) return fail(kInternal, "QQ登录失败");
  if (callback.bind.empty()) return log_in(callback);
  // 34 characters ending in "57" give user 57; a value of 32 characters or fewer has no id part
  // and becomes 0, refused below.
  const std::int64_t bind_user =
      callback.bind.size() > kBindCodeLength ? to_int64(callback.bind.substr(kBindCodeLength)) : 0;
  if (bind_user <= 0) return fail(kInternal, std::string(kBindLost));
  return bind(callback.openid, callback.bind.substr(0, kBindCodeLength), bind_user);
}

Result<Done> QqLogin::unbind(const Caller& caller) {
  auto user = db_.first_row(sql_select_by_id("user", caller.user_id));
  if (!user) return fail(kInternal, "未找到用户");
  if (json_to_text((*user)["name"]).substr(0, 4) == "TEST")
    return fail(kQqMissing, "您当前账号为默认账号，请修改登录账号后解绑");
  // The row stays and only its openid is emptied, so the next login with that QQ account finds no
  // owner and starts a sign-up.
  if (!db_.execute(sql_update("user", "openid=''", "id=?"), {caller.user_id})) return fail(kInternal, "解除绑定失败");
  return Done{"QQ解绑成功"};
}

}  // namespace orvane
