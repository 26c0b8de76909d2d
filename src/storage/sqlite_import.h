#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

class Connection;
class PgConnection;

struct SqliteImport {
  bool ok = false;
  std::string error;
  std::vector<std::pair<std::string, std::int64_t>> tables;  // rows copied per table
};

// Copies a shop database (SQLite, already at the current schema) into an
// empty PostgreSQL database: the schema script made in PostgreSQL's words,
// then table by table, all in one transaction that commits only when every
// table holds as many rows as its source.
SqliteImport import_sqlite(Connection& source, PgConnection& target, std::string_view schema_script);

// The schema of a SQLite database as a script: its tables, then its indexes,
// as SQLite keeps their statements (with the columns added since).
std::string sqlite_schema_script(Connection& source);

}  // namespace orvane
