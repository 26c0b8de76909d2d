/*
 * Builds SQL texts from fixed templates and answers questions about the tables they address. The
 * builders only join strings: an empty optional part drops out together with its keyword. The
 * schema checks read column lists through a connection, and is_table_column remembers them for the
 * whole process in a cache under its own mutex.
 */
#include "storage/sql_builders.h"

#include <mutex>
#include <set>
#include <unordered_map>

#include "storage/database.h"
#include "storage/records.h"
#include "util/text_format.h"

namespace orvane {

namespace {

// Wraps a part only when there is one: " (", "a,b", ")" gives " (a,b)", while an empty text gives
// nothing, so no stray keyword or bracket is left in the statement.
std::string prefixed(std::string_view prefix, std::string_view text, std::string_view suffix = {}) {
  if (text.empty()) return {};
  std::string out(prefix);
  out += text;
  out += suffix;
  return out;
}

}  // namespace

std::string sql_select(std::string_view table, std::string_view where, std::string_view tail,
                       std::string_view fields) {
  // Table user, where "id=?" and tail "LIMIT 1" give "SELECT * FROM user WHERE id=? LIMIT 1;".
  return format_text("SELECT {1} FROM {2}{3}{4};", {fields.empty() ? std::string_view("*") : fields, table,
                                                    prefixed(" WHERE ", where), prefixed(" ", tail)});
}

std::string sql_update(std::string_view table, std::string_view set, std::string_view where) {
  return format_text("UPDATE {1} SET {2}{3};", {table, set, prefixed(" WHERE ", where)});
}

std::string sql_delete(std::string_view table, std::string_view where) {
  // An empty where addresses every row of the table; the same holds for sql_update.
  return format_text("DELETE FROM {1}{2};", {table, prefixed(" WHERE ", where)});
}

std::string sql_insert(std::string_view table, std::string_view columns, std::string_view values) {
  // Without columns the list is left out, and the values must then follow the table's own column
  // order.
  return format_text("INSERT INTO {1}{2} VALUES ({3});", {table, prefixed(" (", columns, ")"), values});
}

std::string sql_select_by_id(std::string_view table, std::int64_t id) {
  return format_text("SELECT * FROM {1} WHERE id={2};", {table, std::to_string(id)});
}

std::string sql_delete_by_id(std::string_view table, std::int64_t id) {
  return format_text("DELETE FROM {1} WHERE id={2};", {table, std::to_string(id)});
}

std::string sql_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

bool merge_stored_row(Database& db, std::string_view table, Json& map) {
  if (!map.is_object()) return false;
  auto it = map.find("id");
  // A missing id and id 0 are treated alike, as an add.
  std::int64_t id = it == map.end() ? 0 : json_to_int64(*it);
  if (id == 0) {
    map.erase("id");
    return true;
  }
  auto stored = db.first_row(sql_select_by_id(table, id));
  if (!stored) return false;
  // Keys already in the map win, even with a null value: {id: 5, name: "x"} over a stored {id: 5,
  // name: "a", price: 3} becomes {id: 5, name: "x", price: 3}.
  for (auto& [column, value] : stored->items())
    if (!map.contains(column)) map[column] = value;
  return false;
}

bool table_exists(Connection& conn, std::string_view name) { return conn.has_table(name); }

bool column_matches(Connection& conn, std::string_view table, std::string_view column, std::string_view type) {
  auto rows = conn.table_columns(table);
  if (!rows) return false;
  for (const auto& row : *rows) {
    if (row["name"] != column) continue;
    if (type.empty()) return true;
    // The comparison is case-sensitive, so "integer" does not match a column declared INTEGER.
    if (row["type"].is_string() && row["type"].get_ref<const std::string&>() == type) return true;
  }
  return false;
}

bool is_table_column(Database& db, std::string_view table, std::string_view column) {
  if (column.empty()) return false;
  static std::mutex mutex;
  static std::unordered_map<std::string, std::set<std::string, std::less<>>> cache;
  // The line break keeps the two names apart: "a" with "bc" and "ab" with "c" get different keys.
  std::string key = db.name() + '\n' + std::string(table);
  {
    // The lock covers only the cache access and is released before the database is read, so
    // threads that find their column do not wait for that read.
    std::lock_guard lock(mutex);
    auto found = cache.find(key);
    if (found != cache.end() && found->second.count(column) != 0) return true;
  }
  // Unknown so far: read the table again, a migration may have added it.
  std::optional<Json> rows;
  // An exception counts like a failed read: the column is reported absent and the cached set stays
  // as it was.
  try {
    rows = db.acquire()->table_columns(table);
  } catch (const std::exception&) {
  }
  if (!rows) return false;
  std::set<std::string, std::less<>> columns;
  for (const auto& row : *rows)
    if (row["name"].is_string()) columns.insert(row["name"].get<std::string>());
  bool present = columns.count(column) != 0;
  std::lock_guard lock(mutex);
  // The whole set is replaced, so columns dropped from the table since the last read leave the
  // cache too.
  cache[key] = std::move(columns);
  return present;
}

}  // namespace orvane
