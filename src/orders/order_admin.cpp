/*
 * Serves the owner's order pages: a filtered list of orders, two ways to change one, and the list
 * of orders delivered by hand. The lists build their SQL from condition texts and a parallel
 * parameter list, read one page and then reshape its rows, adding buyer names or spreading the
 * buyer's own fields into columns. The changes first read the order to see that it exists and then
 * write it in a job; edit also prepares the buyer's mail inside that job and sends it after the
 * commit.
 */
#include "orders/order_admin.h"

#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "orders/delivery_mail.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/statuses.h"
#include "util/strings.h"

namespace orvane {

namespace {

// Used by manual_list when the request gives no page size of at least 1.
constexpr std::int64_t kNoautoPageSize = 50;
constexpr const char* kListFailed = "获取失败，数据库错误请联系管理员";

// The stored buyer fields: a JSON array of {"name","data"}, possibly with its
// quotes escaped as the buyer sent it.
Json buyer_fields(const Json& row) {
  const std::string text = text_of(row, "api_parameter");
  if (text.empty()) return Json::array();
  Json parsed = Json::parse(text, nullptr, false);
  // The text is tried as it stands first, since removing backslashes from valid JSON would break a
  // value that contains a quote. Parsing with exceptions off gives a discarded value on bad input,
  // which is not an array, so unreadable text ends as an empty list.
  if (!parsed.is_array()) parsed = Json::parse(replace_all(text, "\\\"", "\""), nullptr, false);
  return parsed.is_array() ? parsed : Json::array();
}

std::string column_title(const std::string& field) {
  static const std::pair<const char*, const char*> kTitles[] = {
      {"id", "ID"},           {"order_id", "订单号"},    {"status", "状态"},     {"goods_id", "商品ID"},
      {"goods_name", "商品名"}, {"nub", "下单数量"},       {"info", "联系方式"},   {"time_new", "创建时间"},
      {"data", "发货信息"}};
  for (const auto& [name, title] : kTitles)
    if (field == name) return title;
  // Fields the buyer filled in have no entry above and are shown under their own name.
  return field;
}

}  // namespace

// The fixed columns come first, then one for each buyer field of this row. Only this row is looked
// at, so the table relies on the page's rows sharing their field names.
Json noauto_columns(const Json& first_row) {
  std::vector<std::string> fields = {"status", "order_id", "goods_id", "goods_name", "nub", "info", "time_new", "data"};
  for (const auto& element : buyer_fields(first_row))
    if (element.is_object()) fields.push_back(json_to_text(element.value("name", Json(""))));
  Json cols = Json::array();
  for (const auto& field : fields) cols.push_back({{"field", field}, {"title", column_title(field)}, {"align", "center"}});
  return cols;
}

// Turns the stored fields into plain members of the row, matching the columns of noauto_columns:
// {"name":"account","data":"abc"} becomes row["account"] = "abc".
Json noauto_row(Json row) {
  const Json fields = buyer_fields(row);
  row.erase("api_parameter");
  for (const auto& element : fields) {
    // value() throws on anything but an object, so other elements are passed over.
    if (!element.is_object()) continue;
    row[json_to_text(element.value("name", Json("")))] = element.value("data", Json(""));
  }
  return row;
}

Result<Json> OrderAdmin::list(const OrderFilter& filter, const Page& page) {
  std::vector<std::string> conditions;
  SqlParams params;
  // An order number overrides the other filters, which are then ignored. In both branches a
  // condition and its parameter must be added together, because the placeholders are matched by
  // position.
  if (!filter.order_number.empty()) {
    conditions.push_back(like_condition("order_id"));
    params.emplace_back(like_value(filter.order_number));
  } else {
    if (filter.type > 0) {
      conditions.emplace_back("type=?");
      params.emplace_back(filter.type);
    }
    if (!filter.goods_name.empty()) {
      conditions.push_back(like_condition("goods_name"));
      params.emplace_back(like_value(filter.goods_name));
    }
    add_number_filter(filter.goods_id, "goods_id=?", conditions, params);
    add_number_filter(filter.time_max, "time_new<=?", conditions, params);
    add_number_filter(filter.time_min, "time_new>=?", conditions, params);
    if (filter.status > 0) {
      conditions.emplace_back("status=?");
      params.emplace_back(filter.status);
    }
  }
  std::string sql = "SELECT * FROM orders";
  if (!conditions.empty()) sql += " WHERE " + join_conditions(conditions);
  sql += " ORDER BY id DESC";
  auto rows = db_.paged_query(sql, params, page.page, page.limit);
  if (!rows) return fail(kInternal, kListFailed);
  add_buyer_names((*rows)["list"]);
  return std::move(*rows);
}

// Each row's buyer by name ("user_name"; empty for guests and removed users),
// read in one query for the page.
void OrderAdmin::add_buyer_names(Json& rows) {
  std::string ids;
  SqlParams params;
  for (const auto& row : rows) {
    // Guests have no user row to look up, so they add no placeholder.
    if (int_of(row, "user_id") <= 0) continue;
    ids += ids.empty() ? "?" : ",?";
    params.emplace_back(int_of(row, "user_id"));
  }
  std::map<std::int64_t, std::string> names;
  // Without this check a page of guest orders would produce an empty IN list. A failed name query
  // is tolerated too: the orders are still listed, with empty names.
  if (!ids.empty()) {
    auto users = db_.query("SELECT id,name FROM user WHERE id IN (" + ids + ")", params);
    if (users)
      for (const auto& user : *users) names[int_of(user, "id")] = text_of(user, "name");
  }
  for (auto& row : rows) {
    auto it = names.find(int_of(row, "user_id"));
    row["user_name"] = it == names.end() ? std::string() : it->second;
  }
}

Result<Done> OrderAdmin::update(const OrderChange& change) {
  auto order = db_.first_row("SELECT * FROM orders WHERE id=?", {change.id});
  if (!order) return fail(kInternal, "未找到订单，编辑失败");
  if (change.money < 0) return fail(kInternal, "金额不能为负数");
  // Money may be 0, as for a free order, but the quantity must be at least 1.
  if (change.nub <= 0) return fail(kInternal, "下单数量不能小于或等于0");
  std::string error;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // Only these columns change. Setting a state here moves no stock, keys or balance, unlike a
    // completion in Fulfilment.
    if (conn.execute("UPDATE orders SET status=?, nub=?, info=?, remarks=?, money=? WHERE id=?",
                     {change.status, change.nub, change.info, change.remarks, change.money, int_of(*order, "id")}))
      return true;
    error = conn.last_error();
    return false;
  });
  if (outcome != WriteOutcome::Committed) return fail(kInternal, "订单保存失败" + error);
  return Done{"修改成功"};
}

Result<Done> OrderAdmin::edit(std::int64_t id, std::int64_t status, const std::string& data) {
  auto order = db_.first_row("SELECT * FROM orders WHERE id=?", {id});
  if (!order) return fail(kInternal, "更新数据失败");
  std::string error;
  std::function<void()> mail;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // Cleared at the start so that a job run again cannot keep a mail prepared by an earlier run.
    mail = nullptr;
    if (!conn.execute("UPDATE orders SET status=?, data=? WHERE id=?", {status, data, int_of(*order, "id")})) {
      error = conn.last_error();
      return false;
    }
    // A paid order waiting for delivery that is now delivered by hand: its
    // mail is queued with the change and sent after the commit.
    const std::int64_t was = int_of(*order, "status");
    // The earlier state decides: saving an order that was already completed mails nothing, so
    // correcting its data does not write to the buyer again.
    if (mailer_ != nullptr && status == kCompleted && (was == kProcessing || was == kDelivering)) {
      // The record was read before the update, so the copy is given the new state and data for the
      // mail to show what was just saved.
      Json delivered = *order;
      delivered["status"] = status;
      delivered["data"] = data;
      mail = mailer_->prepare(conn, delivered);
    }
    return true;
  });
  if (outcome != WriteOutcome::Committed) return fail(kInternal, "修改失败：" + error);
  if (mail) mail();
  return Done{"编辑成功！"};
}

Result<Json> OrderAdmin::manual_list(std::int64_t goods_id, std::int64_t status, const Page& page) {
  if (goods_id == 0) return fail(kInternal, "请先选择要查询的手动发货商品", {{"list", Json::array()}});
  const std::int64_t limit = page.limit < 1 ? kNoautoPageSize : page.limit;
  std::string sql =
      "SELECT id,order_id,status,goods_id,goods_name,nub,info,time_new,data,api_parameter FROM orders "
      "WHERE type=? AND goods_type IN (?,?) AND (status=? OR status=?) AND goods_id=?";
  // Docking orders whose supplier kept failing wait here for a hand too.
  SqlParams params{kGoodsOrder,
                   static_cast<int>(GoodsType::ManualDelivery),
                   static_cast<int>(GoodsType::ApiDocking),
                   kProcessing,
                   kCompleted,
                   goods_id};
  // This narrows the two states already allowed above; a status other than those finds no orders.
  if (status != 0) {
    sql += " AND status=?";
    params.emplace_back(status);
  }
  sql += " ORDER BY id DESC";
  auto found = db_.paged_query(sql, params, page.page, limit);
  if (!found) return fail(kInternal, kListFailed);
  Json& rows = (*found)["list"];
  // An empty page is answered as a failure, which also ensures that rows[0] exists for the columns
  // below.
  if (rows.empty()) return fail(kInternal, "未找到订单数据");
  Json data = Json::object();
  // The columns must be built before the loop, which moves each row out of the result.
  data["cols"] = noauto_columns(rows[0]);
  Json list = Json::array();
  for (auto& row : rows) list.push_back(noauto_row(std::move(row)));
  data["list"] = std::move(list);
  for (const char* key : {"page", "limit", "max", "nub"}) data[key] = (*found)[key];
  return data;
}

}  // namespace orvane
