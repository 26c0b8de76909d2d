#include "catalogue/listing.h"

#include "host/app.h"
#include "storage/sql_builders.h"
#include "web/request.h"

namespace orvane {

std::string like_condition(std::string_view column) {
  return std::string(column) + " LIKE ? ESCAPE '\\'";
}

std::string like_value(std::string_view word) {
  std::string out = "%";
  for (char c : word) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

void add_number_filters(const Request& request, std::initializer_list<NumberFilter> filters,
                        std::vector<std::string>& conditions, SqlParams& params) {
  for (const auto& filter : filters) {
    if (request.param(filter.param).empty()) continue;
    conditions.emplace_back(filter.condition);
    params.emplace_back(request.long_param(filter.param));
  }
}

std::string join_conditions(const std::vector<std::string>& conditions) {
  std::string out;
  for (const auto& condition : conditions) {
    if (!out.empty()) out += " AND ";
    out += condition;
  }
  return out;
}

std::optional<std::string> order_tail(const Request& request, std::string_view table) {
  const std::string column = request.param("order");
  if (column.empty()) return std::string();
  if (!is_table_column(app().db, table, column)) return std::nullopt;
  std::string tail = "ORDER BY \"" + column + "\"";
  if (request.long_param("desc") == 1) tail += " DESC";
  return tail;
}

std::optional<Json> list_param(const Request& request, std::string_view name) {
  auto found = request.params.find(std::string(name));
  if (found == request.params.end()) return std::nullopt;
  if (found->is_array()) return *found;
  if (!found->is_string()) return std::nullopt;
  Json parsed = Json::parse(found->get_ref<const std::string&>(), nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  return parsed;
}

}  // namespace orvane
