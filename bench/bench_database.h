#pragma once
// The running shop's database for the benches: SQLite (数据/data.db) or the
// PostgreSQL database its 配置.conf names.
#include <memory>
#include <string>

#include "storage/connection.h"

std::unique_ptr<orvane::Connection> open_shop_database(const std::string& data_dir);
// Runs one statement, printing the error under the bench's name on failure.
bool bench_exec(orvane::Connection& db, const char* bench, const std::string& sql,
                const orvane::SqlParams& params = {});
std::int64_t bench_scalar(orvane::Connection& db, const std::string& sql);  // -1 when no row
// After a bulk load PostgreSQL would plan with the statistics of the tables
// before it until autovacuum looks again (a minute or more): the benches
// analyze what they loaded, as an owner would after an import. SQLite is
// left as the shop keeps it.
void bench_analyze(orvane::Connection& db);
