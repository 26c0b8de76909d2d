/*
 * Fills a PostgreSQL database from a SQLite file, given by the caller or unpacked from the
 * embedded seed archive. seed_postgres unpacks the seed and passes it to import_sqlite_file, so
 * both sources take the same path: snapshot, migration, table copy. Intermediate files live in
 * scratch folders that vanish on every return. The result travels in a PostgresImport, which
 * describe_import turns into text.
 */
#include "host/postgres_setup.h"

#include "host/archive.h"
#include "host/embedded_resources.h"
#include "storage/data_paths.h"
#include "storage/database.h"
#include "storage/file_io.h"
#include "storage/migrations.h"
#include "storage/postgres_connection.h"
#include "storage/sqlite_import.h"
#include "util/log.h"
#include "util/random_text.h"
#include "util/strings.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

// A folder of its own under work_dir, removed with the object.
struct ScratchFolder {
  fs::path path;
  explicit ScratchFolder(const fs::path& work_dir) : path(work_dir / ("pg-import-" + random_hex(6))) {
    std::error_code ec;
    fs::create_directories(path, ec);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

PostgresImport import_sqlite_file(const fs::path& file, const std::string& conninfo, const fs::path& work_dir) {
  PostgresImport report;
  if (trim_blanks(conninfo).empty()) {
    report.error = "请先在 配置.conf 填写 PostgreSQL连接";
    return report;
  }
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    report.error = "找不到数据库文件：" + file.string();
    return report;
  }
  // Declared before the databases below, so it is destroyed after them: the copy is closed before
  // its folder is removed.
  ScratchFolder scratch(work_dir);
  const fs::path copy = scratch.path / "data.db";
  {
    // VACUUM INTO reads one snapshot, the write-ahead log included.
    Database source;
    if (!source.open(file, 1) || !source.acquire()->execute("VACUUM INTO ?", {copy.string()})) {
      report.error = "无法读取数据库文件：" + file.string();
      return report;
    }
  }
  Database source;
  if (!source.open(copy, 1)) {
    report.error = "无法打开数据库副本";
    return report;
  }
  auto from = source.acquire();
  // Migrating the copy leaves the given file's schema alone. It must come before
  // sqlite_schema_script, which reads the schema from this same connection.
  run_migrations(*from);
  std::string error;
  auto target = PgConnection::open(conninfo, &error);
  if (!target) {
    report.error = "无法连接 PostgreSQL：" + error;
    return report;
  }
  const SqliteImport copied = import_sqlite(*from, *target, sqlite_schema_script(*from));
  report.ok = copied.ok;
  report.error = copied.error;
  report.tables = copied.tables;
  return report;
}

bool seed_postgres(const std::string& conninfo, const DataPaths& paths, std::string* error) {
  {
    auto conn = PgConnection::open(conninfo, error);
    if (!conn) return false;
    // The "user" table stands for the whole shop: if it exists, nothing is seeded and the call
    // counts as a success. The block then closes this connection before the import opens its own.
    if (conn->has_table("user")) return true;
  }
  log_info("PostgreSQL 数据库为空，写入初始数据");
  ScratchFolder scratch(paths.data_root / "临时");
  const fs::path zip = scratch.path / "Data.zip";
  if (!write_file_atomic(zip, resources::data_archive()) || !extract_zip(zip, scratch.path)) {
    if (error != nullptr) *error = "初始数据解压失败";
    return false;
  }
  const PostgresImport report = import_sqlite_file(scratch.path / "数据" / "data.db", conninfo, scratch.path);
  if (!report.ok && error != nullptr) *error = "初始数据写入失败：" + report.error;
  return report.ok;
}

// Tables of 3 and 4 rows give two lines, then a total of 2 tables and 7 rows. A failed import
// shows its error alone, without row counts.
std::string describe_import(const PostgresImport& report) {
  if (!report.ok) return "导入失败：" + report.error;
  std::string text;
  std::int64_t total = 0;
  for (const auto& [table, rows] : report.tables) {
    text += table + "：" + std::to_string(rows) + " 行\n";
    total += rows;
  }
  return text + "导入完成：" + std::to_string(report.tables.size()) + " 张表，" + std::to_string(total) + " 行";
}

}  // namespace orvane
