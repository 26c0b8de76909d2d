#include "users/grades.h"

#include <cmath>

#include "host/app.h"
#include "util/order_number.h"
#include "util/clock.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "util/text.h"
#include "api/reply.h"
#include "web/route_table.h"

namespace orvane {
namespace {

constexpr std::string_view kKitTemplate = "login";  // template slot of the (t) routes, never rendered

double round2(double value) { return std::round(value * 100.0) / 100.0; }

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

bool grade_add(Request& request, Response& response) {
  auto& db = app().db;
  Json map = request.params.is_object() ? request.params : Json::object();
  const bool is_add = merge_stored_row(db, "grade", map);
  const RecordType& type = *find_record_type("等级");
  Json grade = map_to_record(type, map);
  if (std::string error = grade_input_error(grade); !error.empty()) return reply(response, error, kInvalid);

  const std::int64_t id = grade["id"].get<std::int64_t>();
  const bool existing = !is_add && id > 0 && db.first_row("SELECT id FROM grade WHERE id=?", {id}).has_value();
  if (is_add) grade.erase("id");
  const bool saved = db.save("等级", grade, existing ? 2 : 1);
  grade_cache().load(db);
  if (!saved) return reply(response, "处理失败，数据库错误请联系管理员", kInternal);
  return reply(response, existing ? "编辑成功！" : "添加成功！", kOk, Json{{"id", grade["id"]}});
}

bool grade_del(Request& request, Response& response) {
  const std::int64_t id = request.long_param("id");
  if (id <= 1) {
    response.api_write_result(false, "默认等级禁止删除", "", 1032);
    return true;
  }
  auto& db = app().db;
  std::int64_t deleted = -1;
  std::int64_t moved = 0;
  {
    auto conn = db.acquire();
    WriteTransaction tx(*conn);
    if (tx.ok() && conn->execute(sql_delete("grade", "id=?"), {id})) {
      deleted = conn->changes();
      if (conn->execute(sql_update("user", "grade=1", "grade=?"), {id})) {
        moved = conn->changes();
        if (!tx.commit()) deleted = -1;
      } else {
        deleted = -1;
      }
    }
  }
  grade_cache().load(db);
  if (deleted < 0) return reply(response, "删除失败，数据库错误请联系管理员", kInternal);
  return reply(response, "删除成功", kOk, Json{{"num", deleted}, {"user_num", moved}});
}

bool grade_select(Request&, Response& response) {
  return reply(response, "获取成功", kOk, Json{{"list", grade_cache().rows()}});
}

bool grade_list(Request&, Response& response) {
  const std::int64_t oem_grade = app().web_conf.integer("oem_grade");
  const std::int64_t canka_grade = app().web_conf.integer("canka_grade");
  Json rows = grade_cache().rows();
  for (auto& row : rows) {
    const std::int64_t id = json_to_int64(row["id"]);
    row["oem"] = id >= oem_grade;
    row["canka"] = id >= canka_grade;
  }
  return reply(response, "获取成功", kOk, Json{{"list", rows}});
}

bool grade_goodsfree(Request&, Response& response) {
  auto rows = app().db.query(sql_select("grade", {}, {}, "id,name"));
  if (!rows || rows->empty()) return reply(response, "查询失败", kInternal);
  Json list = Json::array();
  list.push_back(Json{{"id", 0}, {"name", "不设置"}});
  for (auto& row : *rows) list.push_back(std::move(row));
  return reply(response, "获取成功", kOk, Json{{"list", list}});
}

bool grade_buy(Request& request, Response& response) {
  const std::int64_t user_id = request.attr_int("UserId");
  if (user_id <= 0) return reply(response, "请登录后购买", kLoginNeeded);
  auto& db = app().db;
  auto user = db.first_row(sql_select_by_id("user", user_id));
  if (!user) return reply(response, "用户查询失败，请联系管理员", kInternal);
  auto grade = db.first_row("SELECT * FROM grade WHERE id=?", {request.long_param("id")});
  if (!grade) return reply(response, "等级查询失败，请联系管理员", kInternal);

  const std::string grade_name = json_to_text((*grade)["name"]);
  if (json_to_int64((*user)["grade"]) >= json_to_int64((*grade)["id"]))
    return reply(response, format_text("您的等级高于{1},无需购买", {grade_name}), kInternal);

  const std::int64_t now = current_time();
  Json order = map_to_record(*find_record_type("订单"), Json{
      {"order_id", make_order_number()},
      {"status", 1},
      {"type", 4},
      {"user_id", user_id},
      {"goods_id", (*grade)["id"]},
      {"goods_name", grade_name},
      {"nub", 1},
      {"money", (*grade)["price"]},
      {"info", (*user)["qq"]},
      {"remarks", format_text("升级用户等级：{1}", {grade_name})},
      {"time_new", now},
      {"time_out", now + 600},
  });
  if (!order.is_object()) return reply(response, "下单失败，数据映射异常，请联系管理员", kInvalid);
  const Json reply_data = order;  // as mapped before insertion: "id" is 0
  Json stored = order;
  std::string error;
  if (!db.save("订单", stored, 1, &error)) return reply(response, "下单失败 " + error, kInvalid);
  return reply(response, "下单成功 ", kOk, reply_data);
}

}  // namespace

bool GradeCache::load(Database& db) {
  auto rows = db.query("SELECT * FROM grade ORDER BY id ASC", {}, kMaxRows);
  if (!rows) return false;
  std::lock_guard lock(mutex_);
  rows_ = std::move(*rows);
  return true;
}

Json GradeCache::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

std::optional<Json> GradeCache::find(std::int64_t grade_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& row : rows_)
    if (json_to_int64(row["id"]) == grade_id) return row;
  return std::nullopt;
}

std::optional<Json> GradeCache::next_after(std::int64_t grade_id) const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (json_to_int64(rows_[i]["id"]) != grade_id) continue;
    if (i + 1 < rows_.size()) return rows_[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

GradeCache& grade_cache() {
  static GradeCache cache;
  return cache;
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

void register_grade_routes(RouteTable& routes) {
  routes.add("/api/grade/add", grade_add, {"login", "user2"});
  routes.add("/api/grade/del", grade_del, {"login", "user2"});
  routes.add("/api/grade/select", grade_select, {}, std::string(kKitTemplate));
  routes.add("/api/grade/list", grade_list, {}, std::string(kKitTemplate));
  routes.add("/api/grade/buy", grade_buy, {}, std::string(kKitTemplate));
  routes.add("/api/grade/goodsfree", grade_goodsfree, {"user2"}, std::string(kKitTemplate));
}

}  // namespace orvane
