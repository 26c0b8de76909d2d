/*
 * Stores and serves four kinds of site content with one ContentService, steered by a ContentTable
 * that names the table, its required columns, its list query and its messages. Saving merges the
 * form with the stored row, converts it to a record, checks it and writes it; the other methods
 * build their SQL from the same description. A separate lookup finds the robot's reply to a word
 * in one of these tables.
 */
#include "catalogue/content_tables.h"

#include "storage/database.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "util/clock.h"
#include "util/text_format.h"

namespace orvane {
namespace {

// Passed to the query in list_of, so it bounds both the short list and the full one.
constexpr int kListCap = 100;
constexpr const char* kSaveFailed = "处理失败，数据库错误请联系管理员";
constexpr const char* kDeleteFailed = "删除失败，数据库错误请联系管理员";
constexpr const char* kListFailed = "获取失败，数据库错误请联系管理员";

// The text matched literally inside a LIKE pattern with ESCAPE '\'.
std::string like_literal(std::string_view text) {
  // The backslash is escaped as well, being the escape character itself: "50%" becomes "50\%", and
  // "a\b" becomes "a\\b".
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The fields are set by position and must follow ContentTable's order. Banners have no required
// columns.
const ContentTable& banner_table() {
  static const ContentTable table{"幻灯片", "banner", {}, "SELECT * FROM banner ORDER BY b_order;",
                                  "成功删除{1}条幻灯片", false};
  return table;
}

// The one table here that stamps the time on saving. Its list leaves out the body text, which info
// returns with the whole row.
const ContentTable& news_table() {
  static const ContentTable table{"公告", "news", {{"title", "公告必须有标题"}},
                                  "SELECT id,title,time FROM news ORDER BY id DESC;", "成功删除{1}条新闻公告", true};
  return table;
}

const ContentTable& page_table() {
  static const ContentTable table{"页面", "page", {{"title", "公告必须有标题"}},
                                  "SELECT id,title FROM page ORDER BY id DESC;", "成功删除{1}个页面", false};
  return table;
}

// Both columns are required, and save reports the first empty one in this order, the keyword
// before the reply.
const ContentTable& robot_word_table() {
  static const ContentTable table{"词库", "robot_word", {{"word", "关键词不能为空"}, {"data", "回复不能为空"}},
                                  "SELECT id,word,fuzzy FROM robot_word;", "成功删除{1}条关键词", false};
  return table;
}

// Handles adding and editing alike; merge_stored_row tells which it is, and that only changes the
// success message. The required columns are checked on the merged row, not on the bare form.
Result<Done> ContentService::save(const Json& form) {
  Json map = form.is_object() ? form : Json::object();
  const bool is_add = merge_stored_row(db_, table_.table, map);
  // The lookup result is dereferenced unchecked, so the record name in a ContentTable must be a
  // known one.
  Json row = map_to_record(*find_record_type(table_.record), map);
  for (const auto& required : table_.required)
    if (json_to_text(row[required.column]).empty()) return fail(kInvalid, required.message);
  // Set after the merge, so it replaces a time sent in the form or stored earlier; editing an item
  // renews its time too.
  if (table_.stamps_time) row["time"] = current_time();
  if (!db_.save(table_.record, row, 0)) return fail(kInternal, kSaveFailed);
  return Done{is_add ? "添加成功！" : "编辑成功！", {{"id", row["id"]}}};
}

Result<Done> ContentService::remove(std::int64_t id) {
  // A negative count means the statement failed. Zero means no row had this id, which still
  // succeeds with num 0.
  const std::int64_t rows = db_.execute_changes(sql_delete(table_.table, "id=?"), {id});
  if (rows < 0) return fail(kInternal, kDeleteFailed);
  return Done{"删除成功", {{"num", rows}}};
}

Result<Done> ContentService::remove_many(const std::optional<std::vector<std::int64_t>>& ids) {
  if (!ids || ids->empty()) return fail(kInvalid, kDeleteFailed);
  const std::string sql = sql_delete(table_.table, "id=?");
  std::int64_t removed = 0;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // Reset inside the function, so the count stays right if write runs it more than once.
    removed = 0;
    // Rows are counted as they go, not taken from the size of the list: with ids 3, 3, 9 and only
    // row 3 present, the total is 1. A failed statement adds nothing and does not stop the rest.
    for (const std::int64_t id : *ids)
      if (conn.execute(sql, {id})) removed += conn.changes();
    return true;
  });
  if (outcome != WriteOutcome::Committed) return fail(kInternal, kDeleteFailed);
  // The count fills {1}, so three deleted banners give "成功删除3条幻灯片".
  return Done{format_text(table_.removed_many, {std::to_string(removed)})};
}

Result<Json> ContentService::list() { return list_of(table_.list_sql); }

// Selects from the table without the hand-written list query, so it does not follow that query's
// choice of columns or its order.
Result<Json> ContentService::list_all() { return list_of(sql_select(table_.table)); }

Result<Json> ContentService::list_of(std::string_view sql) {
  auto rows = db_.query(sql, {}, kListCap);
  if (!rows) return fail(kInternal, kListFailed);
  return Json{{"list", std::move(*rows)}};
}

Result<Json> ContentService::info(std::int64_t id) {
  auto row = db_.first_row(sql_select(table_.table, "id=?"), {id});
  if (!row) return fail(kInternal, "查询失败");
  // Moved out, as the local row is not needed again.
  return std::move(*row);
}

// A stored keyword matches when it equals the word, whatever its fuzzy flag, or when it is marked
// fuzzy and contains the word. Asking "price" thus finds a fuzzy "price list". The word is escaped
// before the outer percent signs are added, so "50%" searches with "%50\%%" and its own percent
// sign is no wildcard.
Result<Json> robot_reply(Database& db, std::string_view word) {
  auto row = db.first_row(
      sql_select("robot_word", "(word=?) OR (word LIKE ? ESCAPE '\\' AND fuzzy=1)", {}, "data"),
      {std::string(word), "%" + like_literal(word) + "%"});
  if (!row) return fail(kInternal, "回复失败");
  return Json{{"data", (*row)["data"]}};
}

}  // namespace orvane
