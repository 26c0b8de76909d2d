#include "catalogue/keys.h"

#include <ctime>
#include <map>

#include "catalogue/goods.h"
#include "catalogue/key_stock.h"
#include "catalogue/listing.h"
#include "host/app.h"
#include "util/clock.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "util/text.h"
#include "api/reply.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

namespace {

constexpr const char* kBadList = "传入卡密列表存在错误";
constexpr int kBadListCode = 1042;
constexpr int kKeysListFailedCode = 1036;
constexpr std::int64_t kKeysPageCap = 200;
constexpr std::int64_t kDeliveryPageSize = 50;

// Header values must stay on one line whatever a name or type holds.
std::string header_safe(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text)
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  return out;
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  return "\"" + replace_all(text, "\"", "\"\"") + "\"";
}

}  // namespace

std::string keys_as_csv(const Json& rows) {
  std::string out = "id,goods_id,keys,time\r\n";
  for (const auto& row : rows) {
    out += json_to_text(row["id"]) + "," + json_to_text(row["goods_id"]) + "," +
           csv_field(json_to_text(row["keys"])) + "," + json_to_text(row["time"]) + "\r\n";
  }
  return out;
}

std::string keys_as_text(const Json& rows, const std::string& exported_at) {
  std::string out = "导出卡密：" + std::to_string(rows.size()) + "条\r\n导出时间：" + exported_at + "\r\n\r\n";
  for (const auto& row : rows) out += json_to_text(row["keys"]) + "\r\n";
  return out;
}

bool keys_add(Request& request, Response& response) {
  const std::int64_t goods_id = request.long_param("goods_id");
  if (goods_id <= 0) return reply(response, "商品id传入为空", 1041);
  auto goods = app().db.first_row("SELECT type FROM goods WHERE id=?", {goods_id});
  if (!goods) return reply(response, "未找到要导入卡密的商品", kInternal);
  if (json_to_int64((*goods)["type"]) != static_cast<int>(GoodsType::AutoKeys))
    return reply(response, "当前商品非卡密类型，无法导入卡密", kInternal);
  auto list = list_param(request, "list");
  if (!list) return reply(response, kBadList, kBadListCode);

  const std::int64_t now = current_time();
  std::int64_t succeed = 0;
  try {
    // One transaction and one cached INSERT: large imports cost one commit.
    auto conn = app().db.acquire();
    WriteTransaction transaction(*conn);
    if (transaction.ok()) {
      for (const auto& item : *list) {
        std::string text = json_to_text(item);
        if (text.empty()) continue;
        if (conn->execute("INSERT INTO keys (goods_id, keys, time) VALUES (?, ?, ?)",
                          {goods_id, std::move(text), now}))
          succeed += conn->changes();
      }
      // Nothing was stored when the commit fails.
      if (!transaction.commit()) succeed = 0;
    }
  } catch (const std::exception&) {
    succeed = 0;
  }

  if (auto error = recount_stock(goods_id); !error.empty())
    return reply(response, "商品库存更新失败：" + error, kInternal);
  const std::string added = std::to_string(list->size());
  return reply(response, "本次加入" + added + "张卡密,成功：" + std::to_string(succeed) + "张", kOk,
               {{"add", list->size()}, {"succeed", succeed}});
}

bool keys_del(Request& request, Response& response) {
  auto list = list_param(request, "list");
  if (!list) return reply(response, kBadList, kBadListCode);
  std::map<std::int64_t, std::int64_t> deleted_per_goods;
  try {
    auto conn = app().db.acquire();
    WriteTransaction transaction(*conn);
    if (!transaction.ok()) return reply(response, "删除失败，数据库错误请联系管理员", kInternal);
    for (const auto& item : *list) {
      auto removed = conn->query("DELETE FROM keys WHERE id=? RETURNING goods_id", {json_to_int64(item)});
      if (!removed) continue;
      for (const auto& row : *removed) ++deleted_per_goods[json_to_int64(row["goods_id"])];
    }
    if (!transaction.commit()) return reply(response, "删除失败，数据库错误请联系管理员", kInternal);
  } catch (const std::exception&) {
    return reply(response, "删除失败，数据库错误请联系管理员", kInternal);
  }
  for (const auto& entry : deleted_per_goods) recount_stock(entry.first);
  return reply(response, "删除完成", kOk);
}

bool keys_select(Request& request, Response& response) {
  std::vector<std::string> conditions;
  SqlParams params;
  if (const auto word = request.param("word"); !word.empty()) {
    conditions.push_back(like_condition("keys"));
    params.emplace_back(like_value(word));
  }
  add_number_filters(request, {{"goods_id", "goods_id=?"}, {"max", "time<=?"}, {"min", "time>=?"}}, conditions,
                     params);
  const auto tail = order_tail(request, "keys");
  if (!tail) return reply(response, "获取失败", kKeysListFailedCode);
  std::int64_t limit = request.long_param("limit");
  if (limit == 0) limit = 20;
  limit = std::min(limit, kKeysPageCap);

  auto page = app().db.paged_query(sql_select("keys", join_conditions(conditions), *tail), params,
                                   request.long_param("page"), limit);
  auto goods = app().db.query("SELECT id, name FROM goods WHERE type=?", {static_cast<int>(GoodsType::AutoKeys)});
  if (!page || !goods) return reply(response, "获取失败", kKeysListFailedCode);
  std::map<std::int64_t, Json> names;
  for (const auto& row : *goods) names[json_to_int64(row["id"])] = row["name"];
  for (auto& row : (*page)["list"]) {
    auto found = names.find(json_to_int64(row["goods_id"]));
    row["goods_name"] = found == names.end() ? Json("已失效") : found->second;
  }
  return reply(response, "获取成功", kOk, *page);
}

bool keys_derive(Request& request, Response& response) {
  const std::int64_t goods_id = request.long_param("id");
  const std::string type = request.param("type");
  const std::tm now = local_now();

  auto goods = app().db.first_row("SELECT name FROM goods WHERE id=?", {goods_id});
  const std::string goods_name = goods ? json_to_text((*goods)["name"]) : std::string();
  request.attrs["FileName"] =
      header_safe(goods_name + format_local(now, "-%Y%m%d") + format_local(now, "-%H%M%S") + "." + type);

  auto rows = app().db.query("SELECT id, goods_id, keys, time FROM keys WHERE goods_id=?", {goods_id});
  if (!rows || rows->empty()) {
    response.write_data(utf8_to_gbk("查询失败"));
  } else if (type == "csv") {
    response.write_data(utf8_to_gbk(keys_as_csv(*rows)));
  } else if (type == "txt") {
    response.write_data(utf8_to_gbk(keys_as_text(*rows, format_local(now, "%Y年%m月%d日%H时%M分%S秒"))));
  }
  return true;
}

bool keys_order_select(Request& request, Response& response) {
  std::int64_t limit = request.long_param("limit");
  if (limit <= 0) limit = kDeliveryPageSize;
  std::int64_t page = request.long_param("page");
  if (page <= 0) page = 1;

  std::vector<std::string> conditions;
  SqlParams params;
  if (const auto goods_id = request.long_param("goods_id"); goods_id != 0) {
    conditions.emplace_back("goods_id=?");
    params.emplace_back(goods_id);
  }
  if (const auto name = request.param("goods_name"); !name.empty()) {
    conditions.push_back(like_condition("goods_name"));
    params.emplace_back(like_value(name));
  }
  if (const auto user_id = request.long_param("user_id"); user_id != 0) {
    conditions.emplace_back("user_id=?");
    params.emplace_back(user_id);
  }
  if (const auto name = request.param("user_name"); !name.empty()) {
    conditions.push_back(like_condition("user_name"));
    params.emplace_back(like_value(name));
  }
  if (const auto order_id = request.param("order_id"); !order_id.empty()) {
    conditions.emplace_back("order_id=?");
    params.emplace_back(order_id);
  }
  if (const auto word = request.param("keys"); !word.empty()) {
    conditions.push_back(like_condition("keys"));
    params.emplace_back(like_value(word));
  }
  auto result = app().db.paged_query(sql_select("keys_order", join_conditions(conditions), "ORDER BY id DESC"),
                                     params, page, limit);
  if (!result) return reply(response, "获取失败，数据库错误请联系管理员", kInternal);
  return reply(response, "获取成功", kOk, *result);
}

void register_keys_routes(RouteTable& routes) {
  const std::vector<std::string> admin{"login", "user2"};
  routes.add("/api/keys/add", keys_add, admin);
  routes.add("/api/keys/del", keys_del, admin);
  routes.add("/api/keys/del1", keys_del, admin);
  routes.add("/api/keys/select", keys_select, admin);
  routes.add("/api/keys-order/select", keys_order_select, admin);
  routes.add("/api/keys/derive", keys_derive, {"file", "user2"});
}

}  // namespace orvane
