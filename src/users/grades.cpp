/*
 * Reads and edits the shop's grades and turns the purchase of one into an order. GradeCache holds
 * a copy of the table's rows under a mutex, and its lookups first call refresh, which reads the
 * table again once the watched data has moved. GradeService writes to the database first and then
 * reloads that cache, so the lists built from it follow an edit. The purchase and the
 * free-for-grade choices query the table directly. Ids carry the ranking: a larger id means a
 * higher grade, and grade 1 is the default that must remain.
 */
#include "users/grades.h"

#include <cmath>

#include "storage/database.h"
#include "storage/order_limits.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "storage/sql_builders.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/order_number.h"
#include "util/text_format.h"

namespace orvane {
namespace {

// Halves round away from zero, as std::round does: 2.0 / 3 becomes 66.67, then 67, then 0.67.
double round2(double value) { return std::round(value * 100.0) / 100.0; }

// Both ends are allowed, so 0 and 100 pass while -1 and 101 fail.
bool in_percent_range(std::int64_t value) { return value >= 0 && value <= 100; }

// The grade check that fails first, or "" when all pass.
std::string grade_input_error(const Json& grade) {
  if (grade["name"].get<std::string>().empty()) return "等级名错误";
  if (grade["price"].get<std::int64_t>() < 0) return "等级出售价格不能小于0";
  if (!in_percent_range(grade["discount"].get<std::int64_t>())) return "折扣错误，请设置0-100之间的数字";
  if (!in_percent_range(grade["rebate1"].get<std::int64_t>())) return "一级返利错误，请设置0-100之间的数字";
  if (!in_percent_range(grade["rebate2"].get<std::int64_t>())) return "二级返利错误，请设置0-100之间的数字";
  return {};
}

}  // namespace

namespace {
// The ascending id order is a rule the cache depends on: next_after takes the following row as the
// next higher grade.
std::optional<Json> grade_rows(Database& db) { return db.query("SELECT * FROM grade ORDER BY id ASC", {}, GradeCache::kMaxRows); }
}  // namespace

// The query runs before the lock is taken, so readers are not held up by the database and a failed
// read leaves rows_ untouched.
bool GradeCache::load(Database& db) {
  auto rows = grade_rows(db);
  if (!rows) return false;
  std::lock_guard lock(mutex_);
  rows_ = std::move(*rows);
  return true;
}

// Until this has set db_, refresh returns at once and the rows change through load alone. db_ is
// written without the mutex, which is why this belongs in the setup before other threads use the
// cache.
void GradeCache::watch(Database& db) {
  db_ = &db;
  watch_.watch(db);
}

// Locks mutex_ itself, so callers must run it before they take the lock; std::mutex is not
// recursive. A failed query keeps the previous rows, and readers go on with those.
void GradeCache::refresh() const {
  if (db_ == nullptr || !watch_.moved()) return;
  auto rows = grade_rows(*db_);
  if (!rows) return;
  std::lock_guard lock(mutex_);
  rows_ = std::move(*rows);
}

Json GradeCache::rows() const {
  refresh();
  std::lock_guard lock(mutex_);
  return rows_;
}

// Returns a copy of the row, which stays valid when another thread replaces rows_ after the lock
// is released.
std::optional<Json> GradeCache::find(std::int64_t grade_id) const {
  refresh();
  std::lock_guard lock(mutex_);
  for (const auto& row : rows_)
    if (json_to_int64(row["id"]) == grade_id) return row;
  return std::nullopt;
}

// Goes by position, not by id + 1, because ids may have gaps. With ids 1, 3 and 7, grade 3 gives
// the row of 7, while 7 and the uncached 4 give nullopt.
std::optional<Json> GradeCache::next_after(std::int64_t grade_id) const {
  refresh();
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (json_to_int64(rows_[i]["id"]) != grade_id) continue;
    if (i + 1 < rows_.size()) return rows_[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

float GradeCache::discount_factor(std::int64_t grade_id) const {
  auto grade = find(grade_id);
  if (!grade) return 1.0f;
  return static_cast<float>(round2(static_cast<double>(json_to_int64((*grade)["discount"])) / 100.0));
}

std::string GradeCache::name_of(std::int64_t grade_id) const {
  auto grade = find(grade_id);
  return grade ? json_to_text((*grade)["name"]) : std::string();
}

// The zero check avoids a division by zero and counts a grade that needs no spending as reached.
// Rounding can arrive at 1.0 early: 1999 of 2000 is 0.9995, which becomes 1.0.
double grade_next_ratio(std::int64_t money_exp, std::int64_t next_money) {
  if (next_money == 0) return 1.0;
  return round2(static_cast<double>(money_exp) / static_cast<double>(next_money));
}

std::int64_t grade_next_percentage(double ratio) {
  // The single-precision value is widened before multiplying: 0.57f * 100 in
  // float arithmetic would round back up to 57.
  const double held = static_cast<double>(static_cast<float>(ratio));
  return static_cast<std::int64_t>(std::trunc(held * 100.0));
}

// The steps depend on their order: the sent fields are merged with the stored row, mapped to a
// record, checked, and then saved. The checks therefore see the complete record and not just the
// fields that were sent.
Result<Done> GradeService::add(Json fields) {
  if (!fields.is_object()) fields = Json::object();
  const bool is_add = merge_stored_row(db_, "grade", fields);
  Json grade = map_to_record(*find_record_type("等级"), fields);
  if (std::string error = grade_input_error(grade); !error.empty()) return fail(kInvalid, error);

  const std::int64_t id = grade["id"].get<std::int64_t>();
  // Looks the id up again to choose the save mode: 2 for a grade that is stored, 1 for a new row.
  const bool existing = !is_add && id > 0 && db_.first_row("SELECT id FROM grade WHERE id=?", {id}).has_value();
  // A new grade must not bring its own id; the reply below reads the id from the record after the
  // save.
  if (is_add) grade.erase("id");
  const bool saved = db_.save("等级", grade, existing ? 2 : 1);
  // Runs before the result is examined, so the cache is read again after a failed save too.
  grades_.load(db_);
  if (!saved) return fail(kInternal, "处理失败，数据库错误请联系管理员");
  return Done{existing ? "编辑成功！" : "添加成功！", Json{{"id", grade["id"]}}};
}

Result<Done> GradeService::remove(std::int64_t grade_id) {
  // Refuses grade 1 and also zero and negative ids. Grade 1 has to exist because the users of a
  // deleted grade are moved to it.
  if (grade_id <= 1) return fail(kDefaultRowKept, "默认等级禁止删除");
  // -1 stands for failure, since 0 is a valid result: deleting an id that has no row succeeds with
  // "num" 0.
  std::int64_t deleted = -1;
  std::int64_t moved = 0;
  // Both statements share one transaction, so no user is left pointing at a deleted grade when the
  // second one fails. The counts are assigned, not added up, so running the job again does not
  // inflate them.
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    if (!conn.execute(sql_delete("grade", "id=?"), {grade_id})) return false;
    deleted = conn.changes();
    if (!conn.execute(sql_update("user", "grade=1", "grade=?"), {grade_id})) return false;
    moved = conn.changes();
    return true;
  });
  // The job may have set the count before the commit failed, so it is put back to the failure
  // value here.
  if (outcome != WriteOutcome::Committed) deleted = -1;
  grades_.load(db_);
  if (deleted < 0) return fail(kInternal, "删除失败，数据库错误请联系管理员");
  return Done{"删除成功", Json{{"num", deleted}, {"user_num", moved}}};
}

Done GradeService::select() const { return Done{"获取成功", Json{{"list", grades_.rows()}}}; }

Done GradeService::list() const {
  const std::int64_t oem_grade = settings_.integer("oem_grade");
  const std::int64_t canka_grade = settings_.integer("canka_grade");
  // The marks go into a copy of the cached rows and never reach the cache. With oem_grade 3,
  // grades 3 and 4 get "oem" true and grade 2 gets false.
  Json rows = grades_.rows();
  for (auto& row : rows) {
    const std::int64_t id = json_to_int64(row["id"]);
    row["oem"] = id >= oem_grade;
    row["canka"] = id >= canka_grade;
  }
  return Done{"获取成功", Json{{"list", rows}}};
}

Result<Done> GradeService::goods_free() {
  auto rows = db_.query(sql_select("grade", {}, {}, "id,name"));
  if (!rows || rows->empty()) return fail(kInternal, "查询失败");
  Json list = Json::array();
  // The choice with id 0 comes first and stands for no grade at all. It is added here because the
  // table supplies just the real grades.
  list.push_back(Json{{"id", 0}, {"name", "不设置"}});
  for (auto& row : *rows) list.push_back(std::move(row));
  return Done{"获取成功", Json{{"list", list}}};
}

Result<Json> GradeService::buy(const Caller& caller, std::int64_t grade_id) {
  // User and grade are read from the database and not from the cache, so the comparison and the
  // price use the stored values.
  auto user = db_.first_row(sql_select_by_id("user", caller.user_id));
  if (!user) return fail(kInternal, "用户查询失败，请联系管理员");
  auto grade = db_.first_row("SELECT * FROM grade WHERE id=?", {grade_id});
  if (!grade) return fail(kInternal, "等级查询失败，请联系管理员");

  const std::string grade_name = json_to_text((*grade)["name"]);
  // Ranks are compared by id and equality refuses as well: a user of grade 3 can buy neither 2 nor
  // 3, but can buy 4.
  if (json_to_int64((*user)["grade"]) >= json_to_int64((*grade)["id"]))
    return fail(kInternal, format_text("您的等级高于{1},无需购买", {grade_name}));
  // A grade without a price is reached by spending or given by the owner.
  if (json_to_int64((*grade)["price"]) <= 0) return fail(kInternal, "该等级不支持购买");

  // An order counts against the limit while it awaits payment or is being paid. Reaching
  // kMaxUnpaidOrders already refuses the next one.
  auto unpaid = db_.first_row(kUnpaidOrdersOfUserSql, {caller.user_id, kAwaitingPayment, kPaying});
  if (!unpaid) return fail(kInternal, "获取失败，数据库错误请联系管理员。");
  if (json_to_int64((*unpaid)["n"]) >= kMaxUnpaidOrders)
    return fail(1062, "下单失败 您的下单数量过多，请先支付或删除部分订单。");

  // A single reading of the clock serves both times, so time_out is exactly 600 seconds after
  // time_new.
  const std::int64_t now = current_time();
  // Name and price are copied into the order, so a later edit of the grade does not change what
  // this order says or costs.
  Json order = map_to_record(*find_record_type("订单"), Json{
      {"order_id", make_order_number()},
      {"status", static_cast<int>(kAwaitingPayment)},
      {"type", static_cast<int>(kGradeOrder)},
      {"user_id", caller.user_id},
      {"goods_id", (*grade)["id"]},
      {"goods_name", grade_name},
      {"nub", 1},
      {"money", (*grade)["price"]},
      {"info", (*user)["qq"]},
      {"remarks", format_text("升级用户等级：{1}", {grade_name})},
      {"time_new", now},
      {"time_out", now + 600},
  });
  if (!order.is_object()) return fail(kInvalid, "下单失败，数据映射异常，请联系管理员");
  // The save gets its own copy, which keeps the returned order as it was mapped.
  Json stored = order;
  std::string error;
  if (!db_.save("订单", stored, 1, &error)) return fail(kInvalid, "下单失败 " + error);
  return order;  // as mapped before insertion: "id" is 0
}

}  // namespace orvane
