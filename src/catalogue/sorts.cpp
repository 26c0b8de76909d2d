/*
 * Keeps the goods categories in the sort table. Saving merges the form with a stored row, shapes
 * it into a record, checks the fields and only then writes. Deleting first moves the goods to the
 * default category, which is why that one must always exist.
 */
#include "catalogue/sorts.h"

#include "storage/database.h"
#include "storage/records.h"
#include "storage/sql_builders.h"

namespace orvane {

namespace {
constexpr int kSortListCap = 100;
constexpr const char* kDeleteFailed = "删除失败，数据库错误请联系管理员";
}  // namespace

SortService::SortService(Database& db) : db_(db) {}

Result<Done> SortService::save(const Json& form) {
  Json map = form.is_object() ? form : Json::object();
  // Runs before the record is built, so the checks below see the merged values. The result only
  // picks the success text.
  const bool is_add = merge_stored_row(db_, "sort", map);
  Json sort = map_to_record(*find_record_type("分类"), map);

  // get_ref throws unless the field is a string, so these checks rely on the record holding text
  // here and an integer in s_order.
  if (sort["name"].get_ref<const std::string&>().empty()) return fail(1061, "分类名错误");
  if (sort["icon"].get_ref<const std::string&>().empty()) return fail(1062, "分类图标不能为空");
  if (sort["color"].get_ref<const std::string&>().empty()) return fail(1063, "分类颜色不能为空");
  if (sort["s_order"].get<std::int64_t>() < 0) return fail(1064, "排序错误，必须大于或等于0");

  if (!db_.save("分类", sort, 0)) return fail(kInternal, "处理失败，数据库错误请联系管理员");
  return Done{is_add ? "添加成功！" : "编辑成功！", {{"id", sort["id"]}}};
}

Result<Done> SortService::remove(std::int64_t id) {
  // The comparison also refuses 0 and negative ids.
  if (id <= kDefaultSortId) return fail(1032, "默认分类禁止删除");
  // The goods move before the category goes, so a failure here leaves the category in place and no
  // goods without one.
  if (!db_.execute("UPDATE goods SET sort=? WHERE sort=?", {kDefaultSortId, id}))
    return fail(kInternal, "删除失败，分类下商品移动到默认分类失败");
  const std::int64_t rows = db_.execute_changes("DELETE FROM sort WHERE id=?", {id});
  // Only a negative count is an error: an id that is not stored still succeeds, with num 0.
  if (rows < 0) return fail(kInternal, kDeleteFailed);
  return Done{"删除成功", {{"num", rows}}};
}

Result<Json> SortService::list() {
  auto rows = db_.query(sql_select("sort", {}, "ORDER BY s_order"), {}, kSortListCap);
  if (!rows) return fail(kInternal, "获取失败，数据库错误请联系管理员");
  return Json{{"list", std::move(*rows)}};
}

}  // namespace orvane
