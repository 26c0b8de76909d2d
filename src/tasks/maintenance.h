#pragma once
// The dashboard's figures and the administrator's clean-ups of old rows and
// old log files.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class VisitCounters;

// Rows older than this many seconds are old enough to clean up.
constexpr std::int64_t kCleanUpAge = 2592000;  // 30 days
// The chart shows the statistics rows of this many seconds.
constexpr std::int64_t kChartSpan = 2678400;  // 31 days
constexpr int kChartRows = 30;

class Maintenance {
 public:
  Maintenance(Database& db, const VisitCounters& visits, std::filesystem::path log_dir)
      : db_(db), visits_(visits), log_dir_(std::move(log_dir)) {}

  // {"pv", "order_money", "order_nub", "tixian_nub"}: page views, money and
  // number of the orders paid in the dashboard's day, pending withdrawals.
  Result<Json> today_figures(std::int64_t now);
  // {"list": the daily statistics rows of the last 31 days, oldest first}.
  Result<Json> daily_rows(std::int64_t now);

  // Each deletes the rows older than 30 days in one transaction and says how
  // many went.
  Result<Done> clear_ledger(std::int64_t now);
  Result<Done> clear_delivery_records(std::int64_t now);
  // Orders still owed something (frozen, in after-sale, paid but not yet
  // delivered) stay; unpaid ones give back what they held, and the
  // transaction numbers of paid ones are kept so no payment counts twice.
  Result<Done> clear_orders(std::int64_t now);
  // Deletes the log files directly in the log folder except those the log
  // is writing; the count is of the files found.
  Done clear_logs();

 private:
  Result<std::int64_t> delete_older(const char* sql, std::int64_t now);

  Database& db_;
  const VisitCounters& visits_;
  std::filesystem::path log_dir_;
};

// Start of the dashboard's day: midnight at UTC+8 of the day that holds now.
std::int64_t dashboard_day_start(std::int64_t now);

}  // namespace orvane
