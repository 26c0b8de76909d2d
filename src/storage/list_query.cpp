/*
 * Builds the filter and sort parts of list queries: values travel as bound parameters, while a
 * column to sort by becomes part of the SQL text and must first be found in the table.
 */
#include "storage/list_query.h"

#include "storage/sql_builders.h"

namespace orvane {

std::string like_condition(std::string_view column) { return std::string(column) + " LIKE ? ESCAPE '\\'"; }

std::string like_value(std::string_view word) {
  std::string out = "%";
  for (char c : word) {
    // The escape sign is escaped too. For example, 5%_a becomes %5\%\_a%.
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

void add_number_filter(const std::optional<std::int64_t>& value, const char* condition,
                       std::vector<std::string>& conditions, SqlParams& params) {
  if (!value) return;
  conditions.emplace_back(condition);
  params.emplace_back(*value);
}

std::string join_conditions(const std::vector<std::string>& conditions) {
  std::string out;
  for (const auto& condition : conditions) {
    if (!out.empty()) out += " AND ";
    out += condition;
  }
  return out;
}

std::optional<std::string> order_tail(Database& db, std::string_view table, const ListOrder& order) {
  // No sorting is a valid request, so it gives empty text, unlike an unknown column.
  if (order.column.empty()) return std::string();
  if (!is_table_column(db, table, order.column)) return std::nullopt;
  std::string tail = "ORDER BY \"" + order.column + "\"";
  if (order.descending) tail += " DESC";
  return tail;
}

}  // namespace orvane
