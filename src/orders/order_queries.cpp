/*
 * Answers the order requests of buyers and the administrator straight from the database, and
 * registers their routes. A handler reads its parameters, checks them and the caller where needed,
 * runs its SQL and sends one reply; a database failure ends in an error reply. Rows meant for
 * buyers pass through buyer_view(), while the administrator gets them whole. Deletion is the one
 * step here that also moves stock, so it runs in a transaction. The manual-delivery list turns the
 * buyer fields stored as JSON in an order into table columns and row members that share the same
 * names.
 */
#include "orders/order_queries.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/key_stock.h"
#include "catalogue/listing.h"
#include "host/app.h"
#include "orders/after_sales.h"
#include "orders/fulfilment.h"
#include "storage/records.h"
#include "util/text.h"
#include "api/reply.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

namespace {

// The account with this id counts as the administrator in order_info() and order_del().
constexpr std::int64_t kAdminId = 1;
constexpr int kMyOrdersLimit = 100;
// Used when the work list is asked for with a limit below 1.
constexpr std::int64_t kNoautoPageSize = 50;
constexpr int kAutoKeysGoods = 1;
constexpr int kDockingGoods = 3;
constexpr int kManualGoods = 5;
constexpr const char* kListFailed = "获取失败，数据库错误请联系管理员";

// The table name is joined into the SQL text because a placeholder cannot stand for one, so pass
// only names fixed in the code; the id is bound.
std::optional<Json> row_by_id(const char* table, std::int64_t id) {
  return app().db.first_row("SELECT * FROM " + std::string(table) + " WHERE id=?", {id});
}

// User rows in replies never carry the password hash.
std::optional<Json> user_row(std::int64_t id) {
  auto user = row_by_id("user", id);
  if (user) user->erase("password");
  return user;
}

// Fills the reply with names and contacts that depend on the order type. goods_id points into the
// goods table for a goods order but into canka for a residual card order, so the type must be
// known before the id is used. Other types leave data as it came.
void add_type_extras(Json& data, const Json& order, bool admin) {
  const std::string qq = app().web_conf.text("qq");
  switch (int_of(order, "type")) {
    case kGoodsOrder: {
      auto goods = row_by_id("goods", int_of(order, "goods_id"));
      // An order for "A" whose goods are now called "B" shows "A(原商品:B)"; if the goods row is
      // gone, the name ordered stays with a note that it was deleted.
      data["goods_name"] = text_of(order, "goods_name") +
                           (goods ? "(原商品:" + text_of(*goods, "name") + ")" : std::string("(原商品已被删除)"));
      data["user1"] = format_text("官方 (QQ：{1})", {qq});
      data["user1_qq"] = qq;
      // A missing row is sent as JSON null, so the administrator's reply has this key in either
      // case.
      if (admin) data["goods_obj"] = goods ? *goods : Json();
      break;
    }
    case kResidualCardOrder: {
      auto card = row_by_id("canka", int_of(order, "goods_id"));
      // Without the card row, goods_name keeps the value copied from the order, and user1 and
      // user1_qq are not set.
      if (card) {
        data["goods_name"] = text_of(*card, "user_name") + "的卡密";
        data["user1"] = format_text("{1} (QQ：{2})", {text_of(*card, "user_name"), text_of(*card, "user_qq")});
        data["user1_qq"] = text_of(*card, "user_qq");
      }
      if (admin) {
        data["canka_obj"] = card ? *card : Json();
        // The seller is known only through the card, so a deleted card also leaves user1_obj null.
        auto seller = card ? user_row(int_of(*card, "user_id")) : std::nullopt;
        data["user1_obj"] = seller ? *seller : Json();
      }
      break;
    }
    case kTopUpOrder:
      data["goods_name"] = format_text("余额充值{1}元", {cents_to_yuan(int_of(order, "money"))});
      data["user1"] = format_text("官方 (客服QQ：{1})", {qq});
      data["user1_qq"] = qq;
      break;
    default:
      break;
  }
}

}  // namespace

// Takes the order by value: order_me() moves its rows in, while order_info() passes a copy and
// keeps the full row for later use.
Json buyer_view(Json order) {
  const std::int64_t status = int_of(order, "status");
  // Only goods orders in the two unpaid states lose the text; the key stays with an empty value,
  // so the row keeps its shape.
  if (int_of(order, "type") == kGoodsOrder && (status == kAwaitingPayment || status == kPaying)) order["hide"] = "";
  for (const char* internal : {"client_address", "delivery_attempts", "delivery_due"}) order.erase(internal);
  return order;
}

std::optional<Json> find_order_by_number(const std::string& order_number) {
  return app().db.first_row("SELECT * FROM orders WHERE order_id=?", {order_number});
}

bool order_me(Request& request, Response& response) {
  const std::int64_t user_id = request.attr_int("UserId");
  // Visitor orders are stored with user_id 0, so without this check a caller with no id would be
  // listed all of them.
  if (user_id == 0) return reply(response, "您还没有登录哦，请登录后查看！", kLoginNeeded);
  auto rows = app().db.query("SELECT * FROM orders WHERE user_id=? ORDER BY id DESC LIMIT ?", {user_id, kMyOrdersLimit});
  if (!rows) return reply(response, "查询失败，服务器内部错误，请联系管理员！", kInternal);
  for (auto& row : *rows) row = buyer_view(std::move(row));
  // Taken before the rows are moved into the reply: the braces are evaluated left to right, so a
  // size read there would come after the move.
  const auto count = rows->size();
  return reply(response, format_text("查询成功，默认显示近期{1}条订单记录", {std::to_string(kMyOrdersLimit)}), kOk,
               {{"list", std::move(*rows)}, {"length", count}, {"max", kMyOrdersLimit}});
}

// Looks the order up, decides whether the caller may see it, and then builds the reply on top of
// the row. Both the administrator and the owner pass; another user's order is refused.
bool order_info(Request& request, Response& response) {
  const std::string number = request.param("order_id");
  if (number.empty()) return reply(response, "请输入要查询的订单号", kInvalid);
  auto order = find_order_by_number(number);
  if (!order) return reply(response, "未找到要查询的订单", kInvalid);
  const std::int64_t caller = request.attr_int("UserId");
  const bool admin = caller == kAdminId;
  const std::int64_t buyer = int_of(*order, "user_id");
  // Visitor orders are shown to whoever holds the number.
  if (!admin && buyer != 0 && buyer != caller) return reply(response, "这个订单不属于你哦！", kInvalid);

  Json data = admin ? *order : buyer_view(*order);
  // The extras are read from the full row, while data may already be the reduced buyer's view.
  add_type_extras(data, *order, admin);
  if (buyer > 0) {
    auto user = user_row(buyer);
    data["user2"] = user ? format_text("用户:{1} QQ:{2} ", {text_of(*user, "name"), text_of(*user, "qq")})
                         : std::string("用户已被删除");
    if (admin) data["user2_obj"] = user ? *user : Json();
  } else {
    // An order without a user id was placed by a visitor, so there is no account to look up.
    data["user2"] = "游客";
  }
  data["qq"] = app().web_conf.text("qq");
  return reply(response, "查询成功", kOk, data);
}

bool order_del(Request& request, Response& response) {
  auto order = find_order_by_number(request.param("order_id"));
  if (!order) return reply(response, "数据库错误，未找到该订单", kInternal);
  const std::int64_t caller = request.attr_int("UserId");
  // A visitor order holds user_id 0, so among callers with an account only the administrator can
  // delete it here.
  if (int_of(*order, "user_id") != caller && caller != kAdminId)
    return reply(response, "订单不属于当前账号，删除失败", 1066);

  constexpr const char* kDeleteFailed = "删除失败，服务器内部错误，请联系管理员！";
  try {
    auto conn = app().db.acquire();
    // The deletion and the stock return belong together: every return before commit() leaves both
    // uncommitted.
    WriteTransaction transaction(*conn);
    if (!transaction.ok()) return reply(response, kDeleteFailed, kInternal);
    // The state at the moment of deletion decides the stock return, so a
    // payment that started meanwhile is accounted for.
    auto removed = conn->query("DELETE FROM orders WHERE id=? RETURNING status,type,goods_id,nub",
                               {int_of(*order, "id")});
    if (!removed) return reply(response, kDeleteFailed, kInternal);
    // An empty result means the order was deleted after the first read. There is no stock to
    // return then, and the request still succeeds.
    if (!removed->empty()) {
      const Json& row = (*removed)[0];
      // Only a goods order being paid gives units back, and only if its goods are key goods.
      // Deleting such an order with nub 3 adds 3 to the stock; in any other state the stock is
      // left alone.
      if (int_of(row, "type") == kGoodsOrder && int_of(row, "status") == kPaying) {
        const std::int64_t goods_id = int_of(row, "goods_id");
        auto goods = conn->first_row("SELECT type FROM goods WHERE id=?", {goods_id});
        if (goods && int_of(*goods, "type") == kAutoKeysGoods &&
            adjust_stock(*conn, goods_id, int_of(row, "nub")).code != 0)
          return reply(response, kDeleteFailed, kInternal);
      }
    }
    if (!transaction.commit()) return reply(response, kDeleteFailed, kInternal);
  } catch (const std::exception&) {
    return reply(response, kDeleteFailed, kInternal);
  }
  return reply(response, "删除成功", kOk);
}

// Builds the WHERE clause piece by piece. Placeholders are matched by position, so each condition
// with a placeholder needs its value added to params in the same order. An order number skips the
// other filters.
bool order_select(Request& request, Response& response) {
  std::vector<std::string> conditions;
  SqlParams params;
  if (const auto number = request.param("order_id"); !number.empty()) {
    conditions.push_back(like_condition("order_id"));
    params.emplace_back(like_value(number));
  } else {
    // Zero or less means no filter on the type; status below works the same way.
    if (const auto type = request.long_param("type"); type > 0) {
      conditions.emplace_back("type=?");
      params.emplace_back(type);
    }
    if (const auto name = request.param("goods_name"); !name.empty()) {
      conditions.push_back(like_condition("goods_name"));
      params.emplace_back(like_value(name));
    }
    // Maps request parameters to conditions; both time bounds are inclusive.
    add_number_filters(request,
                       {{"goods_id", "goods_id=?"}, {"time_max", "time_new<=?"}, {"time_min", "time_new>=?"}},
                       conditions, params);
    if (const auto status = request.long_param("status"); status > 0) {
      conditions.emplace_back("status=?");
      params.emplace_back(status);
    }
  }
  std::string sql = "SELECT * FROM orders";
  if (!conditions.empty()) sql += " WHERE " + join_conditions(conditions);
  sql += " ORDER BY id DESC";
  auto page = app().db.paged_query(sql, params, request.long_param("page"), request.long_param("limit"));
  if (!page) return reply(response, kListFailed, kInternal);
  return reply(response, "获取成功", kOk, *page);
}

bool order_update(Request& request, Response& response) {
  // Reading the row first gives an unknown id its own reply, as an UPDATE that matches no row need
  // not be an error.
  auto order = row_by_id("orders", request.long_param("id"));
  if (!order) return reply(response, "未找到订单，编辑失败", kInternal);
  const std::int64_t money = request.long_param("money");
  const std::int64_t nub = request.long_param("nub");
  // An amount of 0 is allowed, as free orders have it, but a quantity of 0 is not.
  if (money < 0) return reply(response, "金额不能为负数", kInternal);
  if (nub <= 0) return reply(response, "下单数量不能小于或等于0", kInternal);
  try {
    auto conn = app().db.acquire();
    // All five columns are written at once, so the request must also carry the values that are
    // meant to stay. No stock or delivery step is called, even when the status or quantity
    // changes.
    if (!conn->execute("UPDATE orders SET status=?, nub=?, info=?, remarks=?, money=? WHERE id=?",
                       {request.long_param("status"), nub, request.param("info"), request.param("remarks"), money,
                        int_of(*order, "id")}))
      return reply(response, "订单保存失败" + conn->last_error(), kInternal);
  } catch (const std::exception& e) {
    return reply(response, std::string("订单保存失败") + e.what(), kInternal);
  }
  return reply(response, "修改成功", kOk);
}

namespace {

// The stored buyer fields: a JSON array of {"name","data"}, possibly with its
// quotes escaped as the buyer sent it.
Json buyer_fields(const Json& row) {
  const std::string text = text_of(row, "api_parameter");
  if (text.empty()) return Json::array();
  // The stored text is tried as it is and unescaped only if that yields no array. Unescaping first
  // would break valid JSON such as {"data":"say \"hi\""}, whose inner quotes need their
  // backslashes.
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_array()) parsed = Json::parse(replace_all(text, "\\\"", "\""), nullptr, false);
  return parsed.is_array() ? parsed : Json::array();
}

// Names outside the table are their own titles, which is how a buyer field shows under the name
// the goods gave it.
std::string column_title(const std::string& field) {
  static const std::pair<const char*, const char*> kTitles[] = {
      {"id", "ID"},           {"order_id", "订单号"},    {"status", "状态"},     {"goods_id", "商品ID"},
      {"goods_name", "商品名"}, {"nub", "下单数量"},       {"info", "联系方式"},   {"time_new", "创建时间"},
      {"data", "发货信息"}};
  for (const auto& [name, title] : kTitles)
    if (field == name) return title;
  return field;
}

}  // namespace

// Eight fixed columns come first, then one for each buyer field of this row, so a single field
// becomes the ninth. One row can speak for the page because the list is limited to one goods_id.
Json noauto_columns(const Json& first_row) {
  std::vector<std::string> fields = {"status", "order_id", "goods_id", "goods_name", "nub", "info", "time_new", "data"};
  for (const auto& element : buyer_fields(first_row))
    if (element.is_object()) fields.push_back(json_to_text(element.value("name", Json(""))));
  Json cols = Json::array();
  for (const auto& field : fields) cols.push_back({{"field", field}, {"title", column_title(field)}, {"align", "center"}});
  return cols;
}

Json noauto_row(Json row) {
  // The fields must be read before api_parameter is erased from the row.
  const Json fields = buyer_fields(row);
  row.erase("api_parameter");
  for (const auto& element : fields) {
    if (!element.is_object()) continue;
    // The key is made just as in noauto_columns(), so the cell meets its column. Of two fields
    // with the same name, the later value stays.
    row[json_to_text(element.value("name", Json("")))] = element.value("data", Json(""));
  }
  return row;
}

bool order_noauto_select(Request& request, Response& response) {
  const std::int64_t goods_id = request.long_param("goods_id");
  if (goods_id == 0) return reply(response, "请先选择要查询的手动发货商品", kInternal, {{"list", Json::array()}});
  std::int64_t limit = request.long_param("limit");
  if (limit < 1) limit = kNoautoPageSize;
  std::string sql =
      "SELECT id,order_id,status,goods_id,goods_name,nub,info,time_new,data,api_parameter FROM orders "
      "WHERE type=? AND goods_type IN (?,?) AND (status=? OR status=?) AND goods_id=?";
  // Docking orders whose supplier kept failing wait here for a hand too.
  SqlParams params{kGoodsOrder, kManualGoods, kDockingGoods, kProcessing, kCompleted, goods_id};
  // Narrows the two states already required above, so a status other than those finds nothing.
  if (const auto status = request.long_param("status"); status != 0) {
    sql += " AND status=?";
    params.emplace_back(status);
  }
  sql += " ORDER BY id DESC";
  auto page = app().db.paged_query(sql, params, request.long_param("page"), limit);
  if (!page) return reply(response, kListFailed, kInternal);
  Json& rows = (*page)["list"];
  // An empty page is answered as an error, which also guarantees that rows[0] exists below.
  if (rows.empty()) return reply(response, "未找到订单数据", kInternal);
  Json data = Json::object();
  // The columns must be built before the loop below moves the rows away.
  data["cols"] = noauto_columns(rows[0]);
  Json list = Json::array();
  for (auto& row : rows) list.push_back(noauto_row(std::move(row)));
  data["list"] = std::move(list);
  // The paging values are carried over unchanged, because data replaces the page object in the
  // reply.
  for (const char* key : {"page", "limit", "max", "nub"}) data[key] = (*page)[key];
  return reply(response, "获取成功", kOk, data);
}

bool order_edit(Request& request, Response& response) {
  auto order = row_by_id("orders", request.long_param("id"));
  if (!order) return reply(response, "更新数据失败", kInternal);
  try {
    auto conn = app().db.acquire();
    // Writes just the state and the delivery text, so quantity, amount and contact stay as they
    // were.
    if (!conn->execute("UPDATE orders SET status=?, data=? WHERE id=?",
                       {request.long_param("status"), request.param("data"), int_of(*order, "id")}))
      return reply(response, "修改失败：" + conn->last_error(), kInternal);
  } catch (const std::exception& e) {
    return reply(response, std::string("修改失败：") + e.what(), kInternal);
  }
  return reply(response, "编辑成功！", kOk);
}

// Handlers such as order_update() and order_edit() do not check the caller themselves, so their
// routes must keep the admin list. Those with only "login" compare the order's owner or select by
// the caller's id where they are defined in this file.
void register_order_query_routes(RouteTable& routes) {
  const std::vector<std::string> admin = {"login", "user2"};
  routes.add("/api/order/noauto/select", order_noauto_select, admin);
  routes.add("/api/order/edit", order_edit, admin);
  routes.add("/api/order/select", order_select, admin);
  routes.add("/api/order/handle", order_handle, admin);
  routes.add("/api/order/refund/list", order_refund_list, admin);
  routes.add("/api/order/update", order_update, admin);
  routes.add("/api/order/info", order_info, {"login"});
  routes.add("/api/order/me", order_me, {"login"});
  routes.add("/api/order/del", order_del, {"login"});
  routes.add("/api/order/refund", order_refund, {"login"});
}

}  // namespace orvane
