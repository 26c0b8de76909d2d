/*
 * Imports, deletes, lists and exports the stored keys, and lists the delivery records. Imports and
 * deletions each run in one write job that ends by recounting the stock of the goods concerned, so
 * keys and stock number change together. The lists collect SQL conditions and their values side by
 * side and pass both to paged_query. Exports load all keys of the goods and hand the rows to a CSV
 * or plain text writer.
 */
#include "catalogue/keys.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <map>
#include <set>
#include <unordered_set>

#include "catalogue/key_stock.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/strings.h"

namespace orvane {

namespace {

constexpr const char* kBadList = "传入卡密列表存在错误";
constexpr int kBadListCode = 1042;
constexpr int kKeysListFailedCode = 1036;
constexpr const char* kDeleteFailed = "删除失败，数据库错误请联系管理员";
constexpr std::int64_t kKeysPageSize = 20;
constexpr std::int64_t kKeysPageCap = 200;
constexpr std::int64_t kDeliveryPageSize = 50;

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b", while ab stays as it is.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  return "\"" + replace_all(text, "\"", "\"\"") + "\"";
}

void add_like_filter(const std::string& word, std::string_view column, std::vector<std::string>& conditions,
                     SqlParams& params) {
  // An empty word adds neither a condition nor a value, which keeps the two lists in step.
  if (word.empty()) return;
  conditions.push_back(like_condition(column));
  params.emplace_back(like_value(word));
}

}  // namespace

// Rows must carry all four columns, since reading an absent member of a const JSON object is
// undefined. Only the key text goes through csv_field; the other columns are written bare.
std::string keys_as_csv(const Json& rows) {
  std::string out = "id,goods_id,keys,time\r\n";
  for (const auto& row : rows) {
    out += json_to_text(row["id"]) + "," + json_to_text(row["goods_id"]) + "," +
           csv_field(json_to_text(row["keys"])) + "," + json_to_text(row["time"]) + "\r\n";
  }
  return out;
}

// Puts the number of keys and the export time above one key per line. Keys are written unescaped,
// so one that contains a line break spans several lines.
std::string keys_as_text(const Json& rows, const std::string& exported_at) {
  std::string out = "导出卡密：" + std::to_string(rows.size()) + "条\r\n导出时间：" + exported_at + "\r\n\r\n";
  for (const auto& row : rows) out += json_to_text(row["keys"]) + "\r\n";
  return out;
}

KeyService::KeyService(Database& db) : db_(db) {}

// The goods and the list are checked before the write job starts. A missing list is refused, but
// an empty one is accepted and still recounts the stock.
Result<Done> KeyService::add(std::int64_t goods_id, const std::optional<std::vector<std::string>>& keys,
                             bool skip_repeated) {
  if (goods_id <= 0) return fail(1041, "商品id传入为空");
  auto goods = db_.first_row("SELECT type FROM goods WHERE id=?", {goods_id});
  if (!goods) return fail(kInternal, "未找到要导入卡密的商品");
  if (json_to_int64((*goods)["type"]) != static_cast<int>(GoodsType::AutoKeys))
    return fail(kInternal, "当前商品非卡密类型，无法导入卡密");
  if (!keys) return fail(kBadListCode, kBadList);

  // Taken once, so all keys of one import carry the same time.
  const std::int64_t now = current_time();
  std::int64_t succeed = 0;
  std::int64_t skipped = 0;
  std::string recount_error;
  // One write job with one cached INSERT: a large import costs one commit,
  // and the stock is counted again in the same transaction.
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // Set back inside the job, so the counts describe one run of it only.
    succeed = skipped = 0;
    // Read inside the write transaction so a parallel import cannot slip a copy in.
    std::unordered_set<std::string> seen;
    if (skip_repeated) {
      auto stored = conn.query("SELECT keys FROM keys WHERE goods_id=?", {goods_id});
      if (stored)
        for (const auto& row : *stored) seen.insert(json_to_text(row["keys"]));
    }
    for (const auto& text : *keys) {
      if (text.empty()) continue;
      // insert both tests and remembers the text, which catches stored keys and repeats within the
      // list alike. With skip_repeated off, the short circuit leaves seen unused and copies are
      // stored.
      if (skip_repeated && !seen.insert(text).second) {
        ++skipped;
        continue;
      }
      if (conn.execute("INSERT INTO keys (goods_id, keys, time) VALUES (?, ?, ?)", {goods_id, text, now}))
        succeed += conn.changes();
    }
    // The keys stay even when the count fails; the next count mends it.
    recount_error = recount_stock(conn, goods_id);
    return true;
  });
  // Nothing was stored when the commit fails.
  if (outcome != WriteOutcome::Committed) succeed = skipped = 0;
  // Replaces whatever the count reported, because the failed job is the reason that matters.
  if (outcome == WriteOutcome::Failed) recount_error = "数据库错误";
  // This refusal is also given when the keys were committed and only the count failed, so it does
  // not prove that nothing was imported.
  if (!recount_error.empty()) return fail(kInternal, "商品库存更新失败：" + recount_error);
  // Counts the list as sent, including blanks, which appear in neither of the other numbers. For
  // A, A, an empty text and B, with B already stored and skipping on, add is 4, succeed 1 and
  // skipped 2.
  const std::string added = std::to_string(keys->size());
  std::string message = "本次加入" + added + "张卡密,成功：" + std::to_string(succeed) + "张";
  if (skipped > 0) message += ",跳过重复：" + std::to_string(skipped) + "张";
  return Done{message, {{"add", keys->size()}, {"succeed", succeed}, {"skipped", skipped}}};
}

Result<Done> KeyService::remove(const std::optional<std::vector<std::int64_t>>& ids) {
  if (!ids) return fail(kBadListCode, kBadList);
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // A set, so goods that lose many keys are recounted once.
    std::set<std::int64_t> goods_ids;
    for (const std::int64_t id : *ids) {
      // RETURNING names the goods of the deleted key without a lookup beforehand; an unknown id
      // returns no row and is passed over.
      auto removed = conn.query("DELETE FROM keys WHERE id=? RETURNING goods_id", {id});
      if (!removed) continue;
      for (const auto& row : *removed) goods_ids.insert(json_to_int64(row["goods_id"]));
    }
    // Runs after all deletions so that the count sees the final keys. The returned text is
    // dropped: keys may belong to goods that no longer exist, and that must not stop their
    // removal.
    for (const std::int64_t goods_id : goods_ids) recount_stock(conn, goods_id);
    return true;
  });
  if (outcome != WriteOutcome::Committed) return fail(kInternal, kDeleteFailed);
  return Done{"删除完成"};
}

Result<Json> KeyService::list(const KeyFilter& filter) {
  std::vector<std::string> conditions;
  SqlParams params;
  add_like_filter(filter.word, "keys", conditions, params);
  add_number_filter(filter.goods_id, "goods_id=?", conditions, params);
  add_number_filter(filter.max_time, "time<=?", conditions, params);
  add_number_filter(filter.min_time, "time>=?", conditions, params);
  const auto tail = order_tail(db_, "keys", filter.order);
  if (!tail) return fail(kKeysListFailedCode, "获取失败");
  // Only 0 takes the default: 0 becomes 20 and 500 becomes 200, while a negative limit is passed
  // on unchanged.
  std::int64_t limit = filter.page.limit == 0 ? kKeysPageSize : filter.page.limit;
  limit = std::min(limit, kKeysPageCap);

  auto page =
      db_.paged_query(sql_select("keys", join_conditions(conditions), *tail), params, filter.page.page, limit);
  // Loads the names in one query instead of one per row. Only automatic-key goods are included, so
  // a key whose goods were deleted or changed type is labelled as no longer valid.
  auto goods = db_.query("SELECT id, name FROM goods WHERE type=?", {static_cast<int>(GoodsType::AutoKeys)});
  if (!page || !goods) return fail(kKeysListFailedCode, "获取失败");
  std::map<std::int64_t, Json> names;
  for (const auto& row : *goods) names[json_to_int64(row["id"])] = row["name"];
  for (auto& row : (*page)["list"]) {
    auto found = names.find(json_to_int64(row["goods_id"]));
    row["goods_name"] = found == names.end() ? Json("已失效") : found->second;
  }
  return std::move(*page);
}

KeyExport KeyService::export_keys(std::int64_t goods_id, const std::string& format) {
  // Read once, so the file name and the time inside the text export agree.
  const std::tm now = local_now();
  auto goods = db_.first_row("SELECT name FROM goods WHERE id=?", {goods_id});
  const std::string goods_name = goods ? json_to_text((*goods)["name"]) : std::string();
  KeyExport file;
  // The name is the goods name, the date, the time and the format as extension. For unknown goods
  // it starts with the dash.
  file.file_name = goods_name + format_local(now, "-%Y%m%d") + format_local(now, "-%H%M%S") + "." + format;

  auto rows = db_.query("SELECT id, goods_id, keys, time FROM keys WHERE goods_id=?", {goods_id});
  // A failed query and goods without keys both put the failure text in the file, whatever the
  // format. Text stays unset only when keys were found and the format is neither csv nor txt.
  if (!rows || rows->empty()) {
    file.text = "查询失败";
  } else if (format == "csv") {
    file.text = keys_as_csv(*rows);
  } else if (format == "txt") {
    file.text = keys_as_text(*rows, format_local(now, "%Y年%m月%d日%H时%M分%S秒"));
  }
  return file;
}

Result<Json> KeyService::delivery_records(const DeliveryFilter& filter) {
  // Any limit of 0 or less becomes 50 and any page below 1 becomes 1. Larger limits are not capped
  // here.
  const std::int64_t limit = filter.page.limit <= 0 ? kDeliveryPageSize : filter.page.limit;
  const std::int64_t page = filter.page.page <= 0 ? 1 : filter.page.page;

  std::vector<std::string> conditions;
  SqlParams params;
  if (filter.goods_id != 0) {
    conditions.emplace_back("goods_id=?");
    params.emplace_back(filter.goods_id);
  }
  add_like_filter(filter.goods_name, "goods_name", conditions, params);
  if (filter.user_id != 0) {
    conditions.emplace_back("user_id=?");
    params.emplace_back(filter.user_id);
  }
  add_like_filter(filter.user_name, "user_name", conditions, params);
  if (!filter.order_id.empty()) {
    conditions.emplace_back("order_id=?");
    params.emplace_back(filter.order_id);
  }
  // Searches the JSON text of the delivered keys, as write_delivery_record stored it.
  add_like_filter(filter.word, "keys", conditions, params);
  // Sorted by descending id, so the records inserted last normally come first.
  auto result = db_.paged_query(sql_select("keys_order", join_conditions(conditions), "ORDER BY id DESC"), params,
                                page, limit);
  if (!result) return fail(kInternal, "获取失败，数据库错误请联系管理员");
  return std::move(*result);
}

}  // namespace orvane
