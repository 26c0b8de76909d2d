#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"

namespace orvane {

// Pieces of the admin lists' SELECTs: conditions with bound values, a sort
// column checked against the table, pages.

// "col LIKE ? ESCAPE '\'" with its bound value "%word%", the word's own
// "%", "_" and "\" taken literally.
std::string like_condition(std::string_view column);
std::string like_value(std::string_view word);

// Adds condition (one "?") bound to value when the value was given.
void add_number_filter(const std::optional<std::int64_t>& value, const char* condition,
                       std::vector<std::string>& conditions, SqlParams& params);

// Joins conditions with " AND ".
std::string join_conditions(const std::vector<std::string>& conditions);

// Sorting asked for by a list's caller: a column name, maybe descending.
struct ListOrder {
  std::string column;  // empty: the table's own order
  bool descending = false;
};
// The "ORDER BY col[ DESC]" tail: empty without a column, nullopt when the
// column is not one of the table's.
std::optional<std::string> order_tail(Database& db, std::string_view table, const ListOrder& order);

// One page of a list (page from 1; limit as the caller asked, capped by the query).
struct Page {
  std::int64_t page = 1;
  std::int64_t limit = 0;
};

}  // namespace orvane
