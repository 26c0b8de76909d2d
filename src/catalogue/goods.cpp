#include "catalogue/goods.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "catalogue/listing.h"
#include "catalogue/pricing.h"
#include "catalogue/sorts.h"
#include "host/app.h"
#include "util/clock.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "storage/versioned_cache.h"
#include "users/grades.h"
#include "util/text.h"
#include "api/reply.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

namespace {

constexpr const char* kListFailed = "获取失败，数据库错误请联系管理员";
constexpr const char* kSaveFailed = "处理失败，数据库错误请联系管理员";
constexpr const char* kDeleteFailed = "删除失败，数据库错误请联系管理员";
constexpr const char* kChangeFailed = "修改失败，数据库错误请联系管理员";
constexpr std::int64_t kFindPageCap = 100;

// The caller's grade and discount factor; visitors pay list price.
struct Viewer {
  std::int64_t grade = 0;
  float factor = 1.0f;
};

Viewer viewer_of(const Request& request) {
  Viewer viewer;
  const std::int64_t user_id = request.attr_int("UserId");
  if (user_id <= 0) return viewer;
  auto user = app().db.first_row("SELECT grade FROM user WHERE id=?", {user_id});
  if (!user) return viewer;
  viewer.grade = json_to_int64((*user)["grade"]);
  viewer.factor = grade_cache().discount_factor(viewer.grade);
  return viewer;
}

// Validation refusals of the add form use the kit's result object.
bool refuse(Response& response, int code, std::string_view message) {
  response.api_write_result(false, message, "", code);
  return true;
}

std::string free_grade_label(std::int64_t free_grade) {
  return free_grade >= 1 ? grade_cache().name_of(free_grade) : std::string("无");
}

}  // namespace

bool goods_add(Request& request, Response& response) {
  Json map = request.params.is_object() ? request.params : Json::object();
  const bool is_add = merge_stored_row(app().db, "goods", map);
  Json goods = map_to_record(*find_record_type("商品"), map);

  if (goods["name"].get_ref<const std::string&>().empty()) return refuse(response, 1031, "商品名错误");
  const std::int64_t price = goods["price"].get<std::int64_t>();
  if (price < 0) return refuse(response, 1033, "商品价格不能为负数");
  if (goods["price_agency"].get<std::int64_t>() < 0) return refuse(response, 1034, "免费领取等级ID不能为负数");
  if (price == 0)
    return refuse(response, 1035, "商品价格不能为0，如果您希望免费发放请设置免费领取的用户等级");

  goods["time"] = current_time();
  if (!app().db.save("商品", goods, 0)) return reply(response, kSaveFailed, kInternal);
  return reply(response, is_add ? "添加成功！" : "编辑成功！", kOk, {{"id", goods["id"]}});
}

bool goods_del(Request& request, Response& response) {
  const std::int64_t id = request.long_param("id");
  auto goods = app().db.first_row("SELECT type FROM goods WHERE id=?", {id});
  if (!goods) return reply(response, "删除失败，未找到您要删除的商品。", kOk);
  if (int_of(*goods, "type") == static_cast<int>(GoodsType::AutoKeys) &&
      !app().db.execute("DELETE FROM keys WHERE goods_id=?", {id}))
    return reply(response, "数据库异常，删除失败！", kOk);
  const std::int64_t rows = app().db.execute_changes("DELETE FROM goods WHERE id=?", {id});
  if (rows < 0) return reply(response, kDeleteFailed, kInternal);
  return reply(response, "删除成功", kOk, {{"nub", rows}});
}

bool goods_del_many(Request& request, Response& response) {
  auto ids = list_param(request, "list");
  if (!ids || ids->empty()) return reply(response, kDeleteFailed, kInvalid);
  std::int64_t deleted = 0;
  try {
    auto conn = app().db.acquire();
    WriteTransaction transaction(*conn);
    if (!transaction.ok()) return reply(response, kDeleteFailed, kInternal);
    for (const auto& item : *ids) {
      const std::int64_t id = json_to_int64(item);
      conn->execute("DELETE FROM keys WHERE goods_id=?", {id});
      // Counts deletes that ran, found or not.
      if (conn->execute("DELETE FROM goods WHERE id=?", {id})) ++deleted;
    }
    if (!transaction.commit()) return reply(response, kDeleteFailed, kInternal);
  } catch (const std::exception&) {
    return reply(response, kDeleteFailed, kInternal);
  }
  return reply(response, format_text("成功删除{1}条数据", {std::to_string(deleted)}), kOk);
}

bool goods_select(Request& request, Response& response) {
  std::vector<std::string> conditions;
  SqlParams params;
  if (const auto word = request.param("word"); !word.empty()) {
    conditions.push_back(like_condition("name"));
    params.emplace_back(like_value(word));
  }
  add_number_filters(request, {{"sort", "sort=?"}, {"max", "price<=?"}, {"min", "price>=?"}}, conditions, params);
  if (const auto type = request.param("type"); !type.empty()) {
    conditions.emplace_back("type=?");
    params.emplace_back(type);
  }
  const auto tail = order_tail(request, "goods");
  if (!tail) return reply(response, kListFailed, kInternal);

  auto page = app().db.paged_query(sql_select("goods", join_conditions(conditions), *tail), params,
                                   request.long_param("page"), request.long_param("limit"));
  if (!page) return reply(response, kListFailed, kInternal);
  for (auto& row : (*page)["list"]) {
    if (int_of(row, "type") > 2) row["stock"] = kUncountedStock;
    row["free_grade"] = free_grade_label(int_of(row, "price_agency"));
  }
  return reply(response, "获取成功", kOk, *page);
}

bool goods_find(Request& request, Response& response) {
  const Viewer viewer = viewer_of(request);
  std::int64_t limit = request.long_param("limit");
  if (limit <= 0) limit = 20;
  limit = std::min(limit, kFindPageCap);
  const std::int64_t page = std::max<std::int64_t>(1, request.long_param("page"));
  const std::string word = request.param("word");
  const bool by_sort = !request.param("sort").empty();
  const std::int64_t sort = by_sort ? request.long_param("sort") : 0;

  // The shop front asks for the same pages over and over: a finished reply is
  // reused until the next commit to the database.
  static VersionedTextCache finished_replies(512);
  const std::uint64_t version = app().db.data_version();
  std::uint32_t factor_bits = 0;
  std::memcpy(&factor_bits, &viewer.factor, sizeof factor_bits);
  const std::string cache_key = std::to_string(page) + '/' + std::to_string(limit) + '/' +
                                (by_sort ? std::to_string(sort) : std::string("-")) + '/' +
                                std::to_string(viewer.grade) + '/' + std::to_string(factor_bits) + '/' + word;
  if (auto cached = finished_replies.find(cache_key, version)) {
    response.body = std::move(*cached);
    return true;
  }

  std::vector<std::string> conditions{"sold_out!=1"};
  SqlParams params;
  if (!word.empty()) {
    conditions.push_back(like_condition("name"));
    params.emplace_back(like_value(word));
  }
  if (by_sort) {
    conditions.emplace_back("sort=?");
    params.emplace_back(sort);
  }
  const std::string sql =
      sql_select("goods", join_conditions(conditions), "ORDER BY g_order",
                 "id,sort,stock,name,max,min,price,sales,image,type,g_order,time,price_agency");
  auto result = app().db.paged_query(sql, params, page, limit);
  if (!result) return reply(response, kListFailed, kInternal);
  for (auto& row : (*result)["list"]) {
    row["price_discount"] = discounted_price(int_of(row, "price"), viewer.factor);
    if (is_free_for_grade(int_of(row, "price_agency"), viewer.grade)) row["price"] = 0;
    if (int_of(row, "type") >= 2) row["stock"] = kUncountedStock;
  }
  reply(response, "获取成功", kOk, *result);
  finished_replies.store(cache_key, version, response.body);
  return true;
}

bool goods_info(Request& request, Response& response) {
  const bool admin = request.attr_int("UserType") == 2;
  // api_url and api_data are the supplier's address and credentials.
  const char* fields = admin ? "*"
                             : "id,sort,name,price,sales,describe,image,type,max,min,stock,news,time,sold_out,"
                               "api_parameter,api_type";
  auto row = app().db.first_row(sql_select("goods", "id=?", {}, fields), {request.long_param("id")});
  if (!row) return reply(response, "查询失败", kInternal);
  if (int_of(*row, "type") > 2) (*row)["stock"] = kUncountedStock;
  return reply(response, "查询成功", kOk, *row);
}

bool goods_info_front(Request& request, Response& response) {
  const Viewer viewer = viewer_of(request);
  // api_url and hide stay private to the back end and the order; api_data
  // holds the supplier's credentials.
  const bool admin = request.attr_int("UserType") == 2;
  auto row = app().db.first_row(
      sql_select("goods", "id=?", {},
                 std::string("id,sort,name,price,sales,describe,image,type,max,min,stock,news,time,sold_out,"
                             "api_parameter,api_type,") +
                     (admin ? "api_data," : "") + "price_agency"),
      {request.long_param("id")});
  if (!row) return reply(response, "查询失败", kInternal);
  Json& goods = *row;
  goods["price_discount"] = discounted_price(int_of(goods, "price"), viewer.factor);
  if (int_of(goods, "type") == static_cast<int>(GoodsType::FixedContent)) goods["stock"] = kUncountedStock;
  const std::int64_t free_grade = int_of(goods, "price_agency");
  if (free_grade <= 0) {
    goods["free_grade"] = "";
  } else {
    if (is_free_for_grade(free_grade, viewer.grade)) goods["price"] = 0;
    goods["free_grade"] = grade_cache().name_of(free_grade);
  }
  return reply(response, "查询成功", kOk, goods);
}

bool goods_sold_out(Request& request, Response& response) {
  auto found = request.params.find("sold_out");
  const bool sold_out = found != request.params.end() && json_to_bool(*found);
  if (!app().db.execute("UPDATE goods SET sold_out=? WHERE id=?", {sold_out, request.long_param("id")}))
    return reply(response, kChangeFailed, kInternal);
  return reply(response, "修改成功", kOk, {{"sold_out", sold_out}, {"msg", sold_out ? "下架" : "正常销售"}});
}

bool goods_news(Request& request, Response& response) {
  const std::string escaped = sql_escape(request.param("news"));
  const std::string stored = replace_all(escaped, "'", " ");
  if (!app().db.execute("UPDATE goods SET news=? WHERE id=?", {stored, request.long_param("id")}))
    return reply(response, kChangeFailed, kInternal);
  return reply(response, "修改成功", kOk, {{"news", escaped}});
}

bool list_goods_by_type(Request& request, Response& response) {
  const std::int64_t type = request.long_param("type");
  if (type <= 0) return reply(response, "获取失败", kInternal);
  auto sorts = app().db.query("SELECT id,name FROM sort");
  // One query for all goods of the type, grouped here by category.
  auto goods = app().db.query("SELECT id,name,sort FROM goods WHERE type=?", {type});
  if (!sorts || !goods) return reply(response, "获取失败", kInternal);
  std::map<std::int64_t, Json> by_sort;
  for (const auto& row : *goods) {
    auto& list = by_sort[int_of(row, "sort")];
    if (list.is_null()) list = Json::array();
    list.push_back({{"id", row["id"]}, {"name", row["name"]}});
  }
  Json result = Json::array();
  for (const auto& sort : *sorts) {
    auto found = by_sort.find(int_of(sort, "id"));
    if (found == by_sort.end()) continue;
    result.push_back({{"id", sort["id"]}, {"name", sort["name"]}, {"list", std::move(found->second)}});
  }
  return reply(response, "查询成功", kOk, {{"list", std::move(result)}});
}

void register_goods_routes(RouteTable& routes) {
  const std::vector<std::string> admin{"login", "user2"};
  routes.add("/api/goods/add", goods_add, admin);
  routes.add("/api/goods/del", goods_del, admin);
  routes.add("/api/goods/select", goods_select, admin);
  routes.add("/api/goods/sold-out", goods_sold_out, admin);
  routes.add("/api/goods/news", goods_news, admin);
  routes.add("/api/goods/del1", goods_del_many, admin);
  routes.add("/api/sort/add", sort_add, admin);
  routes.add("/api/sort/del", sort_del, admin);
  routes.add("/api/goods/find", goods_find, {"login"});
  routes.add("/api/goods/info", goods_info, {"login"});
  routes.add("/api/goods/info1", goods_info_front, {"login"});
  routes.add("/api/list/goods", list_goods_by_type, {"login"});
  routes.add("/api/sort/select", sort_select);
}

}  // namespace orvane
