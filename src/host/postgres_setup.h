#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

struct DataPaths;

struct PostgresImport {
  bool ok = false;
  std::string error;
  std::vector<std::pair<std::string, std::int64_t>> tables;  // rows copied per table
};

// Copies a SQLite shop database into an empty PostgreSQL database: a
// consistent copy of the file (also while a shop writes to it) is brought to
// the current schema, then copied table by table in one transaction that
// commits only when every table holds as many rows as its source. The file
// itself is left as it was.
PostgresImport import_sqlite_file(const std::filesystem::path& file, const std::string& conninfo,
                                  const std::filesystem::path& work_dir);

// An empty PostgreSQL database gets the shop's seed: the embedded seed
// database brought to the current schema. A database that already holds
// the shop is left alone. False (with the reason in error) when it cannot.
// Runs before the pool opens, so no pooled connection knew the empty database.
bool seed_postgres(const std::string& conninfo, const DataPaths& paths, std::string* error);

// One line per table and a total, for the console.
std::string describe_import(const PostgresImport& report);

}  // namespace orvane
