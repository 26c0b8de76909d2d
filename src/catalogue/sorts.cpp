#include "catalogue/sorts.h"

#include "host/app.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "api/reply.h"
#include "web/request.h"
#include "web/response.h"

namespace orvane {

namespace {
constexpr int kSortListCap = 100;
}

bool sort_add(Request& request, Response& response) {
  Json map = request.params.is_object() ? request.params : Json::object();
  const bool is_add = merge_stored_row(app().db, "sort", map);
  Json sort = map_to_record(*find_record_type("分类"), map);

  if (sort["name"].get_ref<const std::string&>().empty()) return reply(response, "分类名错误", 1061);
  if (sort["icon"].get_ref<const std::string&>().empty()) return reply(response, "分类图标不能为空", 1062);
  if (sort["color"].get_ref<const std::string&>().empty()) return reply(response, "分类颜色不能为空", 1063);
  if (sort["s_order"].get<std::int64_t>() < 0) return reply(response, "排序错误，必须大于或等于0", 1064);

  if (!app().db.save("分类", sort, 0)) return reply(response, "处理失败，数据库错误请联系管理员", kInternal);
  return reply(response, is_add ? "添加成功！" : "编辑成功！", kOk, {{"id", sort["id"]}});
}

bool sort_del(Request& request, Response& response) {
  const std::int64_t id = request.long_param("id");
  if (id <= kDefaultSortId) {
    response.api_write_result(false, "默认分类禁止删除", "", 1032);
    return true;
  }
  if (!app().db.execute("UPDATE goods SET sort=? WHERE sort=?", {kDefaultSortId, id}))
    return reply(response, "删除失败，分类下商品移动到默认分类失败", kInternal);
  const std::int64_t rows = app().db.execute_changes("DELETE FROM sort WHERE id=?", {id});
  if (rows < 0) return reply(response, "删除失败，数据库错误请联系管理员", kInternal);
  return reply(response, "删除成功", kOk, {{"num", rows}});
}

bool sort_select(Request& request, Response& response) {
  auto rows = app().db.query(sql_select("sort", {}, "ORDER BY s_order"), {}, kSortListCap);
  if (!rows) return reply(response, "获取失败，数据库错误请联系管理员", kInternal);
  return reply(response, "获取成功", kOk, {{"list", std::move(*rows)}});
}

}  // namespace orvane
