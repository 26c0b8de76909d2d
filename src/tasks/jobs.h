#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tasks/scheduler.h"
#include "util/json.h"

namespace orvane {

class Connection;


// Rows beyond this many expired orders (and code-pay rows) wait for later runs.
constexpr int kMinuteBatch = 100;
// A frozen residual-card sale can be disputed this long after payment.
constexpr std::int64_t kAfterSaleWindow = 86400;

class Database;
class VisitCounters;

// The shop's periodic work, one operation per level.
class ShopJobs {
 public:
  // day_outside_work: the day level's calls to the outside (the tool list),
  // which must only be handed to the background worker.
  ShopJobs(Database& db, VisitCounters& visits, std::atomic<std::int64_t>& page_views,
           std::function<void()> day_outside_work);

  void run(JobLevel level, JobLog& log);
  // Expired unpaid orders and code-pay rows, and the per-minute request counters.
  void run_minute(JobLog& log);
  // Residual-card price cuts and settlement of frozen sales.
  void run_hour(JobLog& log);
  // Statistics row of the past day, tool list, visit count reset.
  void run_day(JobLog& log);
  // Returns the visit count it recorded.
  std::int64_t record_daily_statistics(JobLog& log);

 private:
  Database& db_;
  VisitCounters& visits_;
  std::atomic<std::int64_t>& page_views_;
  std::function<void()> day_outside_work_;
};

enum class SettleMode : int { Refund = 0, Settle = 1 };

// Closes a frozen (4) or disputed (5) residual-card order: settle credits the
// seller the price minus the fee, refund returns a balance payment to the
// buyer. Runs on the caller's connection, all or nothing, and only once per
// order: a second call finds the order already closed and changes nothing.
// order holds the full orders row; its status and remarks are updated.
bool settle_canka_order(Connection& conn, Json& order, SettleMode mode, std::string& message);

// Pure rules, shared with the tests.
struct FeeSplit {
  std::int64_t seller = 0;
  std::int64_t fee = 0;
};
// The kept share is rounded to two decimals and held in single precision, so
// a 5 % fee on 1000 cents gives the seller 949 and 51 as fee.
FeeSplit split_canka_price(std::int64_t price, std::int64_t fee_percent);
// The hourly cut; a price never drops under one cent.
std::int64_t cut_price(std::int64_t price, std::int64_t cut);
// True once the after-sale window has closed (strictly more than a day).
bool after_sale_window_closed(std::int64_t time_pay, std::int64_t now);
// Start of the UTC day holding now.
std::int64_t day_start(std::int64_t now);

}  // namespace orvane
