#include "users/profiles.h"

#include "host/app.h"
#include "storage/ledger.h"
#include "storage/passwords.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "users/grades.h"
#include "users/user_keys.h"
#include "util/text.h"
#include "web/accounts.h"
#include "api/reply.h"
#include "web/route_table.h"

namespace orvane {
namespace {

constexpr std::string_view kKitTemplate = "login";  // template slot of the (t) routes, never rendered
constexpr int kLedgerRows = 30;
constexpr int kInvitedRows = 500;
constexpr std::string_view kAdminAdjustRemark = "管理员调整余额";
constexpr std::string_view kBoundMarker = "已绑定";

bool has_quote_text(std::string_view text) { return text.find('\'') != std::string_view::npos; }

// Every user column but password: profile replies never carry the hash.
// The QQ openid is a login credential of the QQ flow: replies only say
// whether one is bound.
const std::string& public_user_columns() {
  static const std::string columns = [] {
    std::string out;
    for (const auto& column : find_record_type("用户")->columns) {
      if (column.name == "password") continue;
      const std::string item =
          column.name == "openid" ? "CASE WHEN openid<>'' THEN '已绑定' ELSE '' END AS openid" : column.name;
      out += (out.empty() ? "" : ",") + item;
    }
    return out;
  }();
  return columns;
}

// ----- the caller's own profile --------------------------------------------

bool user_info(Request& request, Response& response) {
  const std::int64_t user_id = request.attr_int("UserId");
  if (user_id <= 0) return reply(response, "查询失败，请先登录再查询", kLoginNeeded);
  auto& db = app().db;
  auto user = db.first_row(sql_select("user", "id=?", {}, public_user_columns()), {user_id});
  if (!user) return reply(response, "查询失败，数据库内部错误", kInternal);

  Json data = std::move(*user);
  const std::int64_t grade_id = json_to_int64(data["grade"]);
  auto grade = db.first_row("SELECT * FROM grade WHERE id=?", {grade_id});
  data["grade_name"] = grade ? json_to_text((*grade)["name"]) : std::string();
  data["grade_discount"] = grade ? json_to_int64((*grade)["discount"]) : 0;
  data["grade_rebate1"] = grade ? json_to_int64((*grade)["rebate1"]) : 0;
  data["grade_rebate2"] = grade ? json_to_int64((*grade)["rebate2"]) : 0;
  add_next_grade_figures(data, grade_id, json_to_int64(data["money_exp"]));
  return reply(response, "获取成功", kOk, data);
}

bool user_update(Request& request, Response& response) {
  const std::int64_t user_id = request.attr_int("UserId");
  if (user_id <= 0) return reply(response, "未登录，无法修改个人信息", kLoginNeeded);
  auto& db = app().db;
  if (!db.first_row("SELECT id FROM user WHERE id=?", {user_id})) return reply(response, "未找到该用户信息", kInternal);
  if (request.param("mail").find('@') == std::string::npos) return reply(response, "邮箱格式错误", kInvalid);

  static constexpr const char* kColumns[] = {"avatar",     "qq",         "phone",   "mail",
                                             "tixian_wx",  "tixian_ali", "code_wx", "code_ali"};
  std::string set;
  SqlParams params;
  for (const char* column : kColumns) {
    set += std::string(set.empty() ? "" : ",") + column + "=?";
    params.emplace_back(request.param(column));  // not sent: empty text
  }
  params.emplace_back(user_id);
  auto conn = db.acquire();
  if (!conn->execute(sql_update("user", set, "id=?"), params))
    return reply(response, "信息修改失败" + conn->last_error(), kInternal);
  return reply(response, "修改成功", kOk);
}

bool user_money(Request& request, Response& response) {
  const std::int64_t user_id = request.attr_int("UserId");
  if (user_id <= 0) return reply(response, "查询失败，请先登录再查询", kLoginNeeded);
  auto rows = app().db.query(sql_select("money", "user_id=?", "ORDER BY id DESC"), {user_id}, kLedgerRows);
  if (!rows) return reply(response, "查询失败，数据库内部错误", kInternal);
  return reply(response, "查询成功", kOk, Json{{"list", std::move(*rows)}});
}

bool user_superior(Request& request, Response& response) {
  const std::int64_t user_id = request.attr_int("UserId");
  if (user_id <= 0) return reply(response, "请登录后设置", kLoginNeeded);
  auto rows = app().db.query(sql_select("user", "superior_id=?", {}, "id,name,money,money_exp,qq,mail"), {user_id},
                             kInvitedRows);
  if (!rows) return reply(response, "没有找到相关用户，数据库异常，请联系管理员", kInternal);
  return reply(response, "获取成功", kOk, Json{{"list", std::move(*rows)}});
}

// ----- personal API key ----------------------------------------------------

bool open_key(Request& request, Response& response) {
  const std::int64_t user_id = request.attr_int("UserId");
  if (user_id <= 0) return reply(response, "请登录后进行查询", kLoginNeeded);
  auto row = app().db.first_row("SELECT keys FROM user WHERE id=?", {user_id});
  if (!row) return reply(response, "未找到您的key", kInternal);
  const std::string key = json_to_text((*row)["keys"]);
  if (key.empty()) return reply(response, "未找到您的密钥，请联系管理员", kInternal);
  return reply(response, "获取成功", kOk, Json{{"key", key}});
}

bool open_key_reset(Request& request, Response& response) {
  const std::int64_t user_id = request.attr_int("UserId");
  if (user_id <= 0) return reply(response, "请登录后进行查询", kLoginNeeded);
  auto& db = app().db;
  if (!db.first_row("SELECT id FROM user WHERE id=?", {user_id})) return reply(response, "未找到您的key", kInternal);
  const std::string key = make_user_api_key();
  if (db.execute_changes(sql_update("user", "keys=?", "id=?"), {key, user_id}) <= 0)
    return reply(response, "重置密钥失败", kInternal);
  user_keys().set(key, user_id);  // the old key stops and the new one works at once
  return reply(response, "获取成功", kOk, Json{{"key", key}});
}

// ----- administration ------------------------------------------------------

// Saves the user row and, when its balance moves, the ledger row that
// explains the move, in one transaction; returns the saved id, 0 on failure.
// The balance is compared with the stored one inside the transaction, so a
// purchase in between is neither lost nor left unexplained.
std::int64_t save_user_with_ledger(const Json& user, bool existing, bool money_sent) {
  std::int64_t saved_id = 0;
  const WriteOutcome outcome = app().db.write([&](Connection& conn) {
    Json row = user;  // the writer may run the job again
    std::int64_t before = 0;
    if (existing) {
      auto stored = conn.first_row("SELECT money FROM user WHERE id=?", {json_to_int64(row["id"])});
      if (!stored) return false;
      before = json_to_int64((*stored)["money"]);
      if (!money_sent) row["money"] = before;
    }
    if (!Database::save(conn, "用户", row, existing ? 2 : 1)) return false;
    saved_id = json_to_int64(row["id"]);
    const std::int64_t after = json_to_int64(row["money"]);
    return after == before ||
           write_ledger(conn, saved_id, kLedgerAdminAdjust, after - before, after, kAdminAdjustRemark);
  });
  return outcome == WriteOutcome::Committed ? saved_id : 0;
}

bool user_add(Request& request, Response& response) {
  auto& db = app().db;
  Json map = request.params.is_object() ? request.params : Json::object();
  const std::string sent_password = request.param("password");
  // An edit without a password keeps the stored hash.
  if (sent_password.empty()) map.erase("password");
  // The marker of a bound QQ account, sent back from a profile reply, keeps the stored openid.
  if (request.param("openid") == kBoundMarker) map.erase("openid");
  const bool is_add = merge_stored_row(db, "user", map);
  const std::int64_t id = json_to_int64(map.value("id", Json(0)));
  const bool existing = !is_add && id > 0 && db.first_row("SELECT id FROM user WHERE id=?", {id}).has_value();
  Json user = map_to_record(*find_record_type("用户"), map);

  const std::string name = json_to_text(user["name"]);
  const bool keep_hash = existing && sent_password.empty();
  const std::string password = keep_hash ? std::string() : sent_password;
  if (has_quote_text(name) || has_quote_text(password)) return reply(response, "账号或密码禁止输入特殊字符", 1004);
  if (gbk_length(name) <= 5) return reply(response, "账号太短，至少6位", 1003);
  if (!keep_hash && gbk_length(password) <= 5) return reply(response, "密码太简单，至少6位", 1002);
  if (!existing && db.first_row("SELECT id FROM user WHERE name=?", {name}))
    return reply(response, "该用户名已被其他人使用", 1001);

  if (json_to_int64(user["superior_id"]) == 0) user["superior_id"] = 1;
  if (!keep_hash) user["password"] = hash_password(password);
  if (!existing && json_to_text(user["keys"]).empty()) user["keys"] = make_user_api_key();
  if (is_add) user.erase("id");
  const std::int64_t saved_id = json_to_text(user["password"]).empty()
                                    ? 0
                                    : save_user_with_ledger(user, existing, request.has_param("money"));
  if (saved_id <= 0) return reply(response, "处理失败，数据库错误请联系管理员", kInternal);
  user_keys().set(json_to_text(user["keys"]), saved_id);
  return reply(response, existing ? "编辑成功！" : "添加成功！", kOk, Json{{"id", saved_id}});
}

bool user_del(Request& request, Response& response) {
  const std::int64_t id = request.long_param("id");
  if (id <= 1) {
    response.api_write_result(false, "用户id不合法", "", 1032);
    return true;
  }
  const std::int64_t deleted = app().db.execute_changes(sql_delete("user", "id=?"), {id});
  if (deleted < 0) return reply(response, "删除失败，数据库错误请联系管理员", kInternal);
  if (deleted > 0) {
    user_keys().remove_user(id);
    drop_session(std::to_string(id));
  }
  return reply(response, "删除成功", kOk, Json{{"nub", deleted}});
}

bool user_select(Request& request, Response& response) {
  auto& db = app().db;
  std::string where;
  SqlParams params;
  if (const std::string word = request.param("word"); !word.empty()) {
    where = "name LIKE ?";
    params.emplace_back("%" + word + "%");
  }
  if (const std::string grade = request.param("grade"); !grade.empty()) {
    where += std::string(where.empty() ? "" : " AND ") + "grade=?";
    params.emplace_back(to_int64(grade));
  }
  std::string tail;
  if (const std::string order = request.param("order"); !order.empty()) {
    if (!is_table_column(db, "user", order)) return reply(response, "获取失败，数据库错误请联系管理员", kInternal);
    tail = "ORDER BY " + order + (request.long_param("desc") == 1 ? " DESC" : "");
  }
  auto page = db.paged_query(sql_select("user", where, tail, public_user_columns()), params,
                             request.long_param("page"), request.long_param("limit"));
  if (!page) return reply(response, "获取失败，数据库错误请联系管理员", kInternal);
  return reply(response, "获取成功", kOk, *page);
}

}  // namespace

void add_next_grade_figures(Json& data, std::int64_t grade_id, std::int64_t money_exp) {
  std::int64_t next_money = 0;
  std::string next_name;
  double ratio = 1.0;
  std::int64_t up = 0;
  if (auto next = grade_cache().next_after(grade_id)) {
    next_money = json_to_int64((*next)["money"]);
    next_name = json_to_text((*next)["name"]);
    up = next_money - money_exp;
    if (up > 0) ratio = grade_next_ratio(money_exp, next_money);
  }
  if (up <= 0) {
    next_money = 0;
    next_name = "无";
    ratio = 1.0;
    up = 0;
  }
  data["grade_next_name"] = next_name;
  data["grade_next_money"] = next_money;
  data["grade_next_up"] = up;
  data["grade_next_percentage"] = grade_next_percentage(ratio);
}

void register_profile_routes(RouteTable& routes) {
  routes.add("/api/user/info", user_info, {"login"});
  routes.add("/api/user/update", user_update, {"login"});
  routes.add("/api/user/money", user_money, {"login"});
  routes.add("/api/user/superior", user_superior, {"login"});
  routes.add("/api/user/add", user_add, {"login", "user2"});
  routes.add("/api/user/del", user_del, {"login", "user2"});
  routes.add("/api/user/select", user_select, {"login", "user2"});
  routes.add("/api/open/key", open_key, {}, std::string(kKitTemplate));
  routes.add("/api/open/key/res", open_key_reset, {}, std::string(kKitTemplate));
}

}  // namespace orvane
