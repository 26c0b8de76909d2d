#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.h"

namespace orvane {

class Database;
class Connection;

// Fixed templates filled with format_text; arguments are inserted unchanged.
// Values from requests never go into these texts: callers write "?" and bind.
std::string sql_select(std::string_view table, std::string_view where = {}, std::string_view tail = {},
                       std::string_view fields = {});
std::string sql_update(std::string_view table, std::string_view set, std::string_view where = {});
std::string sql_delete(std::string_view table, std::string_view where = {});
std::string sql_insert(std::string_view table, std::string_view columns, std::string_view values);
std::string sql_select_by_id(std::string_view table, std::int64_t id);
std::string sql_delete_by_id(std::string_view table, std::int64_t id);

// Doubles every single quote.
std::string sql_escape(std::string_view text);

// Completes an edit map with the stored row's other columns. Returns true for
// an add (no id, or id 0, which is removed from the map).
bool merge_stored_row(Database& db, std::string_view table, Json& map);

bool table_exists(Connection& conn, std::string_view name);
// Column present, and when type is given, declared with exactly that type.
bool column_matches(Connection& conn, std::string_view table, std::string_view column, std::string_view type = {});

// True when column is a column of table (sort columns from requests are
// checked with this before they enter an ORDER BY).
bool is_table_column(Database& db, std::string_view table, std::string_view column);

}  // namespace orvane
