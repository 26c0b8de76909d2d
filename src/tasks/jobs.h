#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orders/card_settlement.h"
#include "tasks/scheduler.h"
#include "util/json.h"

namespace orvane {

class Connection;


// Rows beyond this many expired orders (and code-pay rows) wait for later runs.
constexpr int kMinuteBatch = 100;

class Database;
class VisitCounters;
class ShopSettings;
class AmountReservations;

// The shop's periodic work, one operation per level.
class ShopJobs {
 public:
  // day_outside_work and minute_outside_work: the calls to the outside of
  // the day level (the tool list) and of the minute level (asking gateways
  // about waiting payments), which must only be handed to the background
  // worker. pay_amounts: the code-pay amount reservations.
  ShopJobs(Database& db, const ShopSettings& settings, VisitCounters& visits, std::function<void()> day_outside_work,
           std::function<void()> minute_outside_work = {}, AmountReservations* pay_amounts = nullptr);

  void run(JobLevel level, JobLog& log);
  // Only what belongs to this process (its request counters, its visit
  // count, its tool list file): for the instances that leave the level's
  // shared work to another instance on the same database.
  void run_local(JobLevel level, JobLog& log);
  // Expired unpaid orders and code-pay rows, and the per-minute request counters.
  void run_minute(JobLog& log);
  // Residual-card price cuts and settlement of frozen sales.
  void run_hour(JobLog& log);
  // Statistics row of the past day, tool list, visit count reset.
  void run_day(JobLog& log);
  // Returns the visit count it recorded.
  std::int64_t record_daily_statistics(JobLog& log);
  void delete_old_closed_orders(JobLog& log);

 private:
  Database& db_;
  const ShopSettings& settings_;
  VisitCounters& visits_;
  std::function<void()> day_outside_work_;
  std::function<void()> minute_outside_work_;
  AmountReservations* pay_amounts_;  // freed with the expired code-pay rows
};

// Pure rules, shared with the tests.
// The hourly cut; a price never drops under one cent.
std::int64_t cut_price(std::int64_t price, std::int64_t cut);
// Start of the UTC day holding now.
std::int64_t day_start(std::int64_t now);
// Deletes an order of row {id, goods_id, nub, type, status} while it is still
// unpaid and gives back what it held (reserved automatic-key stock, its
// residual card); false when it was paid meanwhile or the delete failed.
bool delete_unpaid_order(Connection& conn, const Json& row);

}  // namespace orvane
