/*
 * Fills an empty PostgreSQL database from SQLite by reading each table whole and writing it back
 * as multi-row INSERT statements. import_sqlite sets the order: emptiness check, list of tables,
 * schema, then for each table shared_columns, copy_rows and a row count, and last the identity
 * resets. A failing step puts its text in the report and returns with ok still false; between the
 * start of the transaction and the commit it also rolls back. sqlite_schema_script stands apart
 * and turns a source's stored statements into a script.
 */
#include "storage/sqlite_import.h"

#include <algorithm>

#include "storage/database.h"
#include "storage/postgres_connection.h"
#include "storage/postgres_schema.h"

namespace orvane {

namespace {

// PostgreSQL takes at most 65 535 parameters per statement.
constexpr std::size_t kMaxParams = 30000;
constexpr std::size_t kMaxRowsPerInsert = 500;

// Quotes keep PostgreSQL from folding the name to lower case and let a reserved word serve as a
// name.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::string quoted_list(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "" : ", ") + quoted(name);
  return list;
}

// Columns both sides have, in the source's order.
std::vector<std::string> shared_columns(Connection& source, PgConnection& target, const std::string& table) {
  std::vector<std::string> columns;
  auto source_columns = source.query("SELECT name FROM pragma_table_info(?)", {table});
  auto target_columns = target.query(
      "SELECT column_name FROM information_schema.columns WHERE table_schema=current_schema() AND table_name=?",
      {table});
  // An empty list stands for a failed query as well as for a table the target lacks; import_sqlite
  // stops on either.
  if (!source_columns || !target_columns) return columns;
  for (const auto& column : *source_columns) {
    const std::string name = column["name"].get<std::string>();
    const bool present = std::any_of(target_columns->begin(), target_columns->end(),
                                     [&](const Json& row) { return row["column_name"] == name; });
    if (present) columns.push_back(name);
  }
  return columns;
}

// Needs at least one column, since the batch size divides by their number; import_sqlite checks
// this first.
bool copy_rows(Connection& source, PgConnection& target, const std::string& table,
               const std::vector<std::string>& columns, std::string& error) {
  auto rows = source.query("SELECT " + quoted_list(columns) + " FROM " + quoted(table));
  if (!rows) {
    error = table + ": " + source.last_error();
    return false;
  }
  // With 10 columns the parameter limit allows 3000 rows, so 500 wins; with 100 columns it allows
  // 300, and that wins.
  const std::size_t per_insert = std::max<std::size_t>(1, std::min(kMaxRowsPerInsert, kMaxParams / columns.size()));
  const std::string head = "INSERT INTO " + quoted(table) + " (" + quoted_list(columns) + ") VALUES ";
  std::string one_row = "(";
  for (std::size_t i = 0; i < columns.size(); ++i) one_row += i == 0 ? "?" : ", ?";
  one_row += ")";
  // 1200 rows in batches of 500 go out as 500, 500 and 200; an empty table sends no INSERT.
  for (std::size_t start = 0; start < rows->size(); start += per_insert) {
    const std::size_t end = std::min(rows->size(), start + per_insert);
    std::string sql = head;
    SqlParams params;
    params.reserve((end - start) * columns.size());
    for (std::size_t r = start; r < end; ++r) {
      sql += r == start ? one_row : ", " + one_row;
      for (const auto& column : columns) params.push_back((*rows)[r][column]);
    }
    if (!target.execute(sql, params)) {
      error = table + ": " + target.last_error();
      return false;
    }
  }
  return true;
}

}  // namespace

SqliteImport import_sqlite(Connection& source, PgConnection& target, std::string_view schema_script) {
  SqliteImport report;
  auto existing = target.first_row(
      "SELECT COUNT(*) AS n FROM information_schema.tables WHERE table_schema=current_schema()");
  if (!existing || (*existing)["n"] != 0) {
    report.error = existing ? "目标数据库不是空的" : target.last_error();
    return report;
  }
  auto tables = source.query(
      "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  if (!tables) {
    report.error = source.last_error();
    return report;
  }
  // PostgreSQL can roll back CREATE TABLE too, so a later failure also takes the new tables away.
  if (!target.begin_immediate() || !target.execute_script(postgres_schema(schema_script))) {
    report.error = target.last_error();
    target.rollback();
    return report;
  }
  for (const auto& row : *tables) {
    const std::string table = row["name"].get<std::string>();
    const auto columns = shared_columns(source, target, table);
    if (columns.empty()) {
      report.error = table + ": 目标数据库没有这张表";
      target.rollback();
      return report;
    }
    if (!copy_rows(source, target, table, columns, report.error)) {
      target.rollback();
      return report;
    }
    // The source is counted again after the copy, so a row added to it in between makes the counts
    // differ and ends the import.
    auto source_count = source.first_row("SELECT COUNT(*) AS n FROM " + quoted(table));
    auto target_count = target.first_row("SELECT COUNT(*) AS n FROM " + quoted(table));
    if (!source_count || !target_count || (*source_count)["n"] != (*target_count)["n"]) {
      report.error = table + ": 行数不一致";
      target.rollback();
      return report;
    }
    report.tables.emplace_back(table, (*source_count)["n"].get<std::int64_t>());
  }
  // Inserting rows with their own ids does not advance PostgreSQL's identity sequences, so the
  // resets follow the copy.
  for (const auto& reset : identity_resets(schema_script)) {
    if (!target.execute(reset)) {
      report.error = target.last_error();
      target.rollback();
      return report;
    }
  }
  if (!target.commit()) {
    report.error = target.last_error();
    return report;
  }
  report.ok = true;
  return report;
}

std::string sqlite_schema_script(Connection& source) {
  // An index needs its table first, and rowid orders the statements within each group. SQLite
  // stores no sql for the indexes it makes itself, hence the NULL test.
  auto rows = source.query(
      "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
      "ORDER BY CASE type WHEN 'table' THEN 0 ELSE 1 END, rowid");
  std::string script;
  if (!rows) return script;
  for (const auto& row : *rows) script += row["sql"].get<std::string>() + ";\n";
  return script;
}

}  // namespace orvane
