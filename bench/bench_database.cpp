#include "bench_database.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

#include "storage/postgres_connection.h"
#include "storage/server_config.h"
#include "storage/sqlite_connection.h"
#include "util/strings.h"

std::unique_ptr<orvane::Connection> open_shop_database(const std::string& data_dir) {
  const std::filesystem::path folder(data_dir);
  orvane::ServerConfig config;
  config.load(folder / "配置.conf");
  if (orvane::to_lower(orvane::trim_blanks(config.get("数据库类型", "SQLite"))) == "postgresql") {
    std::string error;
    auto conn = orvane::PgConnection::open(config.get("PostgreSQL连接", ""), &error);
    if (!conn) std::fprintf(stderr, "bench: PostgreSQL: %s\n", error.c_str());
    return conn;
  }
  sqlite3* handle = nullptr;
  if (sqlite3_open((folder / "数据" / "data.db").c_str(), &handle) != SQLITE_OK) {
    std::fprintf(stderr, "bench: cannot open %s\n", (folder / "数据" / "data.db").c_str());
    sqlite3_close(handle);
    return nullptr;
  }
  sqlite3_busy_timeout(handle, 10000);
  return std::make_unique<orvane::SqliteConnection>(handle);
}

bool bench_exec(orvane::Connection& db, const char* bench, const std::string& sql, const orvane::SqlParams& params) {
  if (db.execute(sql, params)) return true;
  std::fprintf(stderr, "%s: %s\n", bench, db.last_error().c_str());
  return false;
}

std::int64_t bench_scalar(orvane::Connection& db, const std::string& sql) {
  auto row = db.first_row(sql);
  if (!row || !row->is_object() || row->empty()) return -1;
  const auto& value = row->begin().value();
  return value.is_number_integer() ? value.get<std::int64_t>() : -1;
}

void bench_analyze(orvane::Connection& db) {
  if (db.kind() == orvane::DatabaseKind::Postgres) bench_exec(db, "bench", "ANALYZE");
}
