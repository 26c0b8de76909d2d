/*
 * Reads and edits the rows of the menu table and answers with JSON or a message for the user. The
 * reading methods query the table afresh on every call, so an edit shows at once and no state is
 * kept here beyond the database reference. Saving lays the form over the stored row before
 * checking it, and deleting also moves the children up, so that no row points to a parent that is
 * gone.
 */
#include "catalogue/menus.h"

#include <string>

#include "storage/database.h"
#include "storage/records.h"
#include "storage/sql_builders.h"

namespace orvane {
namespace {

constexpr const char* kListFailed = "获取失败";

// Changes the row in place and returns the same reference, so it serves both the loop in list()
// and the single row in info().
Json& with_boolean_hide(Json& row) {
  row["hide"] = json_to_bool(row["hide"]);
  return row;
}

}  // namespace

Result<Json> MenuService::tree() {
  auto rows = db_.query("SELECT * FROM menu WHERE hide!=1 ORDER BY _order,p_id;");
  if (!rows || rows->empty()) return fail(kInternal, kListFailed);
  Json top = Json::array();
  for (auto& row : *rows) {
    if (int_of(row, "p_id") != 0) continue;
    // Set before the copy into top, so that an entry without children still carries an empty
    // array.
    row["children"] = Json::array();
    top.push_back(row);
  }
  // The second pass starts only when top holds every root, because a child may sort before its
  // parent. Query order is kept among siblings.
  for (const auto& row : *rows) {
    const std::int64_t parent = int_of(row, "p_id");
    if (parent == 0) continue;
    // Rows whose parent is not in top, for instance because it is hidden, end up in top
    // themselves.
    Json* holder = &top;
    for (auto& entry : top)
      if (int_of(entry, "id") == parent) {
        holder = &entry["children"];
        break;
      }
    holder->push_back(row);
  }
  return Json{{"list", std::move(top)}};
}

Result<Json> MenuService::list() {
  auto rows = db_.query("SELECT * FROM menu ORDER BY _order,p_id;");
  // An empty table is answered like a failed query.
  if (!rows || rows->empty()) return fail(kInternal, kListFailed);
  for (auto& row : *rows) with_boolean_hide(row);
  return Json{{"list", std::move(*rows)}};
}

Result<Json> MenuService::parents() {
  auto rows = db_.query("SELECT id,title FROM menu WHERE p_id=0 AND type!=? ORDER BY _order,p_id;", {kSystemMenu});
  if (!rows) return fail(kInternal, kListFailed);
  // Row 0 stands for "no parent": save() stores the chosen id as p_id, and tree() treats p_id 0 as
  // top level. With this row the list is never empty, so only a failed query is an error.
  rows->insert(rows->begin(), Json{{"id", 0}, {"title", "无"}});
  return Json{{"list", std::move(*rows)}};
}

Result<Json> MenuService::info(std::int64_t id) {
  auto row = db_.first_row("SELECT * FROM menu WHERE id=?;", {id});
  if (!row) return fail(kInternal, kListFailed);
  return std::move(with_boolean_hide(*row));
}

Result<Done> MenuService::save(const Json& form) {
  const Json empty = Json::object();
  const Json& in = form.is_object() ? form : empty;
  // Indexing a const object with a missing key is undefined, hence the contains() test; a missing
  // field becomes null and goes through the same conversions.
  auto field = [&in](const char* name) { return in.contains(name) ? in[name] : Json(); };
  const std::int64_t id = json_to_int64(field("id"));
  Json menu = Json::object();
  if (id > 0) {
    auto stored = db_.first_row("SELECT * FROM menu WHERE id=?;", {id});
    // Starting from the stored row keeps the columns that the form does not set below.
    if (stored) menu = std::move(*stored);
    menu["id"] = id;
  }
  // Must be read before "type" is overwritten below, while it still holds the stored value.
  const bool system = int_of(menu, "type") == kSystemMenu;
  menu["p_id"] = json_to_int64(field("p_id"));
  menu["_order"] = json_to_int64(field("_order"));
  // A system menu stays one: it can neither be turned into another kind nor deleted.
  menu["type"] = system ? kSystemMenu : json_to_int64(field("type"));
  menu["title"] = json_to_text(field("title"));
  menu["hide"] = json_to_bool(field("hide"));
  // For a system menu the form's data is ignored, so the stored value stays and is the one checked
  // below.
  if (int_of(menu, "type") != kSystemMenu) menu["data"] = json_to_text(field("data"));

  if (text_of(menu, "title").empty()) return fail(kInternal, "标题不能为空");
  if (text_of(menu, "data").empty()) return fail(kInternal, "菜单内容不能为空");
  Json record = map_to_record(*find_record_type("菜单导航"), menu);
  if (!db_.save("菜单导航", record, 0)) return fail(kInternal, "菜单保存失败");
  return Done{"保存成功"};
}

Result<Done> MenuService::set_hidden(std::int64_t id, bool hide) {
  // Read first because an update of an unknown id would change nothing without failing, and
  // because the title goes into the reply.
  auto row = db_.first_row("SELECT * FROM menu WHERE id=?;", {id});
  if (!row) return fail(kInternal, "未找到菜单，隐藏失败");
  if (!db_.execute("UPDATE menu SET hide=? WHERE id=?;", {hide ? 1 : 0, id}))
    return fail(kInternal, "数据库异常，隐藏失败");
  return Done{text_of(*row, "title") + (hide ? "隐藏成功" : "取消隐藏成功")};
}

Result<Done> MenuService::remove(std::int64_t id) {
  auto row = db_.first_row("SELECT * FROM menu WHERE id=?;", {id});
  if (!row) return fail(kInternal, "删除失败");
  if (int_of(*row, "type") == kSystemMenu) return fail(kInternal, "系统菜单禁止删除，删除失败");
  // Tells the failures apart afterwards: false means the delete itself failed, true means a later
  // step did.
  bool deleted = false;
  // The menu and the move of its children succeed or fail together.
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    deleted = conn.execute("DELETE FROM menu WHERE id=?;", {id});
    return deleted && conn.execute("UPDATE menu SET p_id=0 WHERE p_id=?;", {id});
  });
  if (outcome == WriteOutcome::Committed) return Done{"删除成功"};
  return fail(kInternal, deleted ? "子菜单更新失败" : "删除失败");
}

}  // namespace orvane
