#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The shop's schema script (written for SQLite) in PostgreSQL's words:
// autoincrement keys become identity columns that still accept given ids,
// integers are 64-bit as in SQLite, floats double precision, booleans the
// small-integer domain "flag" (0/1 as in SQLite, read back as booleans), the table
// named after the reserved word "user" is quoted, and SQLite-only
// statements (PRAGMA) are left out.
std::string postgres_schema(std::string_view sqlite_script);

// Quotes the table named after PostgreSQL's reserved word "user" (also in
// statements that add rows).
std::string quote_reserved_tables(std::string_view sql);

// After rows were inserted with their own ids, each identity continues
// above the largest id of its table: one statement per table.
std::vector<std::string> identity_resets(std::string_view sqlite_script);

}  // namespace orvane
