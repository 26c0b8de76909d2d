/*
 * Serves a user's own profile, ledger, invited users and API key, and lets the administration
 * save, delete and list users. Each request goes to the database; after a successful write of a
 * key or a deletion, the in-memory key table and the sessions are brought into line. Balance edits
 * pass through save_user_with_ledger, which writes the user and the explaining ledger row
 * together. Replies built from whole user rows take their columns from public_user_columns.
 */
#include "users/profiles.h"

#include "storage/database.h"
#include "storage/ledger.h"
#include "storage/passwords.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "storage/sql_builders.h"
#include "users/grades.h"
#include "users/sessions.h"
#include "users/user_keys.h"
#include "util/encoding.h"
#include "util/strings.h"

namespace orvane {
namespace {

constexpr int kLedgerRows = 30;
constexpr int kInvitedRows = 500;
constexpr std::string_view kAdminAdjustRemark = "管理员调整余额";
constexpr std::string_view kBoundMarker = "已绑定";

bool has_quote_text(std::string_view text) { return text.find('\'') != std::string_view::npos; }

// Every user column but password: profile replies never carry the hash.
// The QQ openid is a login credential of the QQ flow: replies only say
// whether one is bound.
const std::string& public_user_columns() {
  // Built once, on first use, from the record type's column list. A column added to that type
  // therefore appears in profile replies unless it is excluded here, so a new secret column needs
  // its own exception.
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

}  // namespace

// Works from the cached grades. With 570 spent and a next grade at 1000, 430 is still missing, the
// ratio is 0.57 and the percentage 56.
void add_next_grade_figures(const GradeCache& grades, Json& data, std::int64_t grade_id, std::int64_t money_exp) {
  std::int64_t next_money = 0;
  std::string next_name;
  double ratio = 1.0;
  std::int64_t up = 0;
  if (auto next = grades.next_after(grade_id)) {
    next_money = json_to_int64((*next)["money"]);
    next_name = json_to_text((*next)["name"]);
    up = next_money - money_exp;
    if (up > 0) ratio = grade_next_ratio(money_exp, next_money);
  }
  // Covers both the highest grade, where up is still 0, and a user who has already spent enough
  // for the next one. Both are shown as having nothing left to reach, at 100 percent.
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

// ----- the caller's own profile --------------------------------------------

Result<Json> ProfileService::info(const Caller& caller) {
  auto user = db_.first_row(sql_select("user", "id=?", {}, public_user_columns()), {caller.user_id});
  if (!user) return fail(kInternal, "查询失败，数据库内部错误");

  Json data = std::move(*user);
  const std::int64_t grade_id = json_to_int64(data["grade"]);
  // A grade id without a row does not fail the profile: the name becomes empty and the figures 0.
  auto grade = db_.first_row("SELECT * FROM grade WHERE id=?", {grade_id});
  data["grade_name"] = grade ? json_to_text((*grade)["name"]) : std::string();
  data["grade_discount"] = grade ? json_to_int64((*grade)["discount"]) : 0;
  data["grade_rebate1"] = grade ? json_to_int64((*grade)["rebate1"]) : 0;
  data["grade_rebate2"] = grade ? json_to_int64((*grade)["rebate2"]) : 0;
  add_next_grade_figures(grades_, data, grade_id, json_to_int64(data["money_exp"]));
  return data;
}

Result<Done> ProfileService::update(const Caller& caller, const ProfileUpdate& input) {
  if (!db_.first_row("SELECT id FROM user WHERE id=?", {caller.user_id})) return fail(kInternal, "未找到该用户信息");
  if (input.mail.find('@') == std::string::npos) return fail(kInvalid, "邮箱格式错误");

  // Column names are fixed here and joined into the SQL text, while the user's values are bound as
  // parameters. This list is what a user may change; balance and grade are not in it.
  const std::pair<const char*, const std::string*> columns[] = {
      {"avatar", &input.avatar},         {"qq", &input.qq},
      {"phone", &input.phone},           {"mail", &input.mail},
      {"tixian_wx", &input.tixian_wx},   {"tixian_ali", &input.tixian_ali},
      {"code_wx", &input.code_wx},       {"code_ali", &input.code_ali},
  };
  std::string set;
  SqlParams params;
  for (const auto& [column, value] : columns) {
    set += std::string(set.empty() ? "" : ",") + column + "=?";
    params.emplace_back(*value);
  }
  // The id belongs to the last placeholder, in the WHERE clause, so it must be added after the
  // column values.
  params.emplace_back(caller.user_id);
  std::string error;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    if (conn.execute(sql_update("user", set, "id=?"), params)) return true;
    // The message is taken inside the job because the connection is at hand only there.
    error = conn.last_error();
    return false;
  });
  if (outcome != WriteOutcome::Committed) return fail(kInternal, "信息修改失败" + error);
  return Done{"修改成功"};
}

Result<Json> ProfileService::money(const Caller& caller) {
  // Newest entries come first, so the row limit cuts off the oldest.
  auto rows = db_.query(sql_select("money", "user_id=?", "ORDER BY id DESC"), {caller.user_id}, kLedgerRows);
  if (!rows) return fail(kInternal, "查询失败，数据库内部错误");
  return std::move(*rows);
}

Result<Json> ProfileService::invited(const Caller& caller) {
  auto rows = db_.query(sql_select("user", "superior_id=?", {}, "id,name,money,money_exp,qq,mail"),
                        {caller.user_id}, kInvitedRows);
  if (!rows) return fail(kInternal, "没有找到相关用户，数据库异常，请联系管理员");
  return std::move(*rows);
}

// ----- personal API key ----------------------------------------------------

Result<std::string> ProfileService::open_key(const Caller& caller) {
  auto row = db_.first_row("SELECT keys FROM user WHERE id=?", {caller.user_id});
  if (!row) return fail(kInternal, "未找到您的key");
  std::string key = json_to_text((*row)["keys"]);
  if (key.empty()) return fail(kInternal, "未找到您的密钥，请联系管理员");
  return key;
}

Result<std::string> ProfileService::reset_open_key(const Caller& caller) {
  if (!db_.first_row("SELECT id FROM user WHERE id=?", {caller.user_id})) return fail(kInternal, "未找到您的key");
  std::string key = make_user_api_key(settings_.secret_for("api-key"));
  // Zero changed rows is a failure too: the key was not stored, so it must not reach user_keys_
  // below.
  if (db_.execute_changes(sql_update("user", "keys=?", "id=?"), {key, caller.user_id}) <= 0)
    return fail(kInternal, "重置密钥失败");
  user_keys_.set(key, caller.user_id);  // the old key stops and the new one works at once
  return key;
}

// ----- administration ------------------------------------------------------

// Saves the user row and, when its balance moves, the ledger row that
// explains the move, in one transaction; returns the saved id, 0 on failure.
// The balance is compared with the stored one inside the transaction, so a
// purchase in between is neither lost nor left unexplained.
std::int64_t ProfileService::save_user_with_ledger(const Json& user, bool existing, bool money_sent) {
  std::int64_t saved_id = 0;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // The save writes into the row it is given, the id of a new user for example, so each run
    // needs an unaltered copy.
    Json row = user;  // the writer may run the job again
    std::int64_t before = 0;
    if (existing) {
      auto stored = conn.first_row("SELECT money FROM user WHERE id=?", {json_to_int64(row["id"])});
      if (!stored) return false;
      before = json_to_int64((*stored)["money"]);
      // An edit that did not send a balance takes the one read in this transaction; the value in
      // user may be out of date by now.
      if (!money_sent) row["money"] = before;
    }
    if (!Database::save(conn, "用户", row, existing ? 2 : 1)) return false;
    // Read after the save, which is when a new user's row holds its id.
    saved_id = json_to_int64(row["id"]);
    const std::int64_t after = json_to_int64(row["money"]);
    // A new user starts from 0, so an opening balance of 500 also gets a ledger row of +500. An
    // edit from 500 to 300 records -200, and an unchanged balance records nothing. A failed ledger
    // write makes the job fail, so the user row is not committed either.
    return after == before ||
           write_ledger(conn, saved_id, kLedgerAdminAdjust, after - before, after, kAdminAdjustRemark);
  });
  return outcome == WriteOutcome::Committed ? saved_id : 0;
}

// Adds or edits a user. Fields that must keep their stored value are removed before the merge; the
// checks run on the mapped record, and the key table is updated last, once the row is saved.
Result<Done> ProfileService::save_user(const UserEdit& input) {
  Json map = input.fields.is_object() ? input.fields : Json::object();
  const std::string& sent_password = input.password;
  // An edit without a password keeps the stored hash.
  if (sent_password.empty()) map.erase("password");
  // The marker of a bound QQ account, sent back from a profile reply, keeps the stored openid.
  if (input.openid == kBoundMarker) map.erase("openid");
  // Must follow the two removals above: a field that is still present would count as sent, and an
  // empty password or the marker text would take the place of the stored value.
  const bool is_add = merge_stored_row(db_, "user", map);
  const std::int64_t id = json_to_int64(map.value("id", Json(0)));
  // An id that matches no stored user is handled as a new one, so the password and name checks for
  // new users apply to it.
  const bool existing = !is_add && id > 0 && db_.first_row("SELECT id FROM user WHERE id=?", {id}).has_value();
  Json user = map_to_record(*find_record_type("用户"), map);

  const std::string name = json_to_text(user["name"]);
  // With the hash kept, the password checks are skipped; a new user without a password fails the
  // length check, since its length is 0.
  const bool keep_hash = existing && sent_password.empty();
  const std::string password = keep_hash ? std::string() : sent_password;
  if (has_quote_text(name) || has_quote_text(password)) return fail(1004, "账号或密码禁止输入特殊字符");
  // A length of 5 is refused and 6 is accepted, for the name as for the password below.
  if (gbk_length(name) <= 5) return fail(1003, "账号太短，至少6位");
  if (!keep_hash && gbk_length(password) <= 5) return fail(1002, "密码太简单，至少6位");
  if (!existing && db_.first_row("SELECT id FROM user WHERE name=?", {name})) return fail(1001, "该用户名已被其他人使用");

  // A user without an inviter is placed under user 1, the same fallback that inviter_by_domain
  // uses.
  if (json_to_int64(user["superior_id"]) == 0) user["superior_id"] = 1;
  // Hashing waits until the checks have passed, since they need the plain text.
  if (!keep_hash) user["password"] = hash_password(password);
  // A new user gets a key unless one was sent; an edit never creates one here.
  if (!existing && json_to_text(user["keys"]).empty()) user["keys"] = make_user_api_key(settings_.secret_for("api-key"));
  if (is_add) user.erase("id");
  // An empty password column stops the save, so no account is written without a hash. It ends as
  // the same 0 that a failed transaction gives.
  const std::int64_t saved_id =
      json_to_text(user["password"]).empty() ? 0 : save_user_with_ledger(user, existing, input.money_sent);
  if (saved_id <= 0) return fail(kInternal, "处理失败，数据库错误请联系管理员");
  // Uses the id returned by the save, because a new user's record had none before it.
  user_keys_.set(json_to_text(user["keys"]), saved_id);
  return Done{existing ? "编辑成功！" : "添加成功！", Json{{"id", saved_id}}};
}

Result<Done> ProfileService::delete_user(std::int64_t user_id) {
  // Refuses the administrator as well as zero and negative ids.
  if (user_id <= Caller::kAdministratorId) return fail(kDefaultRowKept, "用户id不合法");
  const std::int64_t deleted = db_.execute_changes(sql_delete("user", "id=?"), {user_id});
  if (deleted < 0) return fail(kInternal, "删除失败，数据库错误请联系管理员");
  // With no row deleted there is nothing to clean up, and the reply still reports success with
  // "nub" 0. After a real deletion the key and the session must go too, or they would outlive the
  // account.
  if (deleted > 0) {
    user_keys_.remove_user(user_id);
    sessions_.drop_session(user_id);
  }
  return Done{"删除成功", Json{{"nub", deleted}}};
}

// Builds the query from the filters that are filled in. Each placeholder is added together with
// its parameter, so the two stay in the same order.
Result<Json> ProfileService::select_users(const UserQuery& query) {
  std::string where;
  SqlParams params;
  if (!query.word.empty()) {
    where = "name LIKE ?";
    // The percent signs match the word anywhere in the name; a % or _ inside the word acts as a
    // wildcard as well.
    params.emplace_back("%" + query.word + "%");
  }
  if (!query.grade.empty()) {
    where += std::string(where.empty() ? "" : " AND ") + "grade=?";
    params.emplace_back(to_int64(query.grade));
  }
  std::string tail;
  if (!query.order.empty()) {
    // Only a column of the table may name the sort.
    if (!is_table_column(db_, "user", query.order)) return fail(kInternal, "获取失败，数据库错误请联系管理员");
    // A column name cannot be bound as a parameter and is joined into the text, so this line
    // relies on the column check before it.
    tail = "ORDER BY " + query.order + (query.descending ? " DESC" : "");
  }
  auto page = db_.paged_query(sql_select("user", where, tail, public_user_columns()), params, query.page, query.limit);
  if (!page) return fail(kInternal, "获取失败，数据库错误请联系管理员");
  return std::move(*page);
}

}  // namespace orvane
