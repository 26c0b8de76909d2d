#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "orders/card_settlement.h"
#include "util/json.h"

namespace orvane {

class Connection;

// Where a job's log lines go: the server logs, and the lines are kept so a
// console run can show them.
class JobLog {
 public:
  void info(const std::string& line);
  void error(const std::string& line);
  // Keeps a line that was already written to a log.
  void keep(const std::string& line);
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// Rows beyond this many expired orders (and code-pay rows) wait for later runs.
constexpr int kMinuteBatch = 100;

// Expired unpaid orders and code-pay rows, and the per-minute request counters.
void run_minute_jobs(JobLog& log);
// Residual-card price cuts and settlement of frozen sales.
void run_hour_jobs(JobLog& log);
// Statistics row of the past day, tool list, visit count reset.
void run_day_jobs(JobLog& log);
// Returns the visit count it recorded.
std::int64_t record_daily_statistics(JobLog& log);

// Pure rules, shared with the tests.
// The hourly cut; a price never drops under one cent.
std::int64_t cut_price(std::int64_t price, std::int64_t cut);
// Start of the UTC day holding now.
std::int64_t day_start(std::int64_t now);

}  // namespace orvane
