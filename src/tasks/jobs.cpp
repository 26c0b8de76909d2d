#include "tasks/jobs.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "catalogue/key_stock.h"
#include "market/card_market.h"
#include "payments/code_pay/amount_reservations.h"
#include "payments/code_pay/code_pay_limits.h"
#include "storage/shop_settings.h"
#include "util/clock.h"
#include "storage/database.h"
#include "storage/ledger.h"
#include "storage/records.h"
#include "util/log.h"
#include "util/text_format.h"
#include "storage/visit_counters.h"

namespace orvane {

namespace {


}  // namespace

std::int64_t cut_price(std::int64_t price, std::int64_t cut) {
  const std::int64_t lowered = price - cut;
  return lowered < 1 ? 1 : lowered;
}

std::int64_t day_start(std::int64_t now) { return now - now % 86400; }

bool delete_unpaid_order(Connection& conn, const Json& row) {
  // An order paid since the select is no longer unpaid and stays.
  if (!conn.execute("DELETE FROM orders WHERE id=? AND (status=? OR status=?)",
                    {int_of(row, "id"), kAwaitingPayment, kPaying}) ||
      conn.changes() != 1)
    return false;
  const std::int64_t goods_id = int_of(row, "goods_id");
  const std::int64_t type = int_of(row, "type");
  if (type == kGoodsOrder && int_of(row, "status") == kPaying) {
    auto goods = conn.first_row("SELECT stock,type FROM goods WHERE id=?", {goods_id});
    if (goods && int_of(*goods, "type") == static_cast<int>(GoodsType::AutoKeys)) adjust_stock(conn, goods_id, int_of(row, "nub"));
  }
  // The card goes back on sale unless a newer order of its buyer holds it.
  if (type == kResidualCardOrder) release_card_reservations(conn, goods_id);
  return true;
}

namespace {

// Only orders never sent to an outside channel: one in state 2 may have been
// paid, so the gateway poll asks once more and closes it instead.
// Inside a write job.
std::int64_t delete_expired_orders(Connection& conn, std::int64_t now) {
  auto rows = conn.query("SELECT id,goods_id,nub,type,status FROM orders WHERE time_out<? AND status=? LIMIT ?",
                         {now, kAwaitingPayment, kMinuteBatch});
  if (!rows) return 0;
  std::int64_t deleted = 0;
  for (const auto& row : *rows)
    if (delete_unpaid_order(conn, row)) ++deleted;
  return deleted;
}

// Inside a write job; the deleted rows' amounts go into freed, to be given
// back once the deletion is committed. A record stays through its grace
// period after expiry: its amount is not given out again, and a late report
// of it still finds its order.
void delete_expired_code_pay_rows(Connection& conn, std::int64_t now, std::int64_t grace,
                                  std::vector<Json>& freed) {
  auto rows = conn.query("SELECT id,money_pay,type FROM pay WHERE time_out<? LIMIT ?", {now - grace, kMinuteBatch});
  if (!rows) return;
  for (auto& row : *rows)
    if (conn.execute("DELETE FROM pay WHERE id=?", {int_of(row, "id")}) && conn.changes() == 1)
      freed.push_back(std::move(row));
}

}  // namespace

ShopJobs::ShopJobs(Database& db, const ShopSettings& settings, VisitCounters& visits,
                   std::function<void()> day_outside_work,
                   std::function<void()> minute_outside_work, AmountReservations* pay_amounts)
    : db_(db), settings_(settings), visits_(visits),
      day_outside_work_(std::move(day_outside_work)), minute_outside_work_(std::move(minute_outside_work)),
      pay_amounts_(pay_amounts) {}

void ShopJobs::run(JobLevel level, JobLog& log) {
  switch (level) {
    case JobLevel::Minute: run_minute(log); break;
    case JobLevel::Hour: run_hour(log); break;
    case JobLevel::Day: run_day(log); break;
  }
}

void ShopJobs::run_local(JobLevel level, JobLog&) {
  if (level == JobLevel::Minute) visits_.clear();
  // Page views are shared through the database: only the outside work is this instance's.
  if (level == JobLevel::Day && day_outside_work_) day_outside_work_();
}

void ShopJobs::run_minute(JobLog& log) {
  try {
    visits_.clear();
    const std::int64_t now = current_time();
    const std::int64_t grace = code_pay_grace_seconds(settings_);
    std::int64_t orders = 0;
    std::int64_t cards = 0;
    std::vector<Json> freed;
    const WriteOutcome outcome = db_.write([&](Connection& conn) {
      orders = delete_expired_orders(conn, now);
      freed.clear();
      delete_expired_code_pay_rows(conn, now, grace, freed);
      // Cards whose order expired, was closed or never came to be.
      cards = release_card_reservations(conn);
      return true;
    });
    if (outcome == WriteOutcome::Committed) {
      const auto line = [](std::int64_t count) {
        return format_text("【分钟任务】 定时任务成功，删除无效订单：{1}条", {std::to_string(count)});
      };
      if (orders > 0) log.info(line(orders));
      if (pay_amounts_) {
        for (const Json& row : freed) pay_amounts_->release(text_of(row, "type"), int_of(row, "money_pay"));
        pay_amounts_->sweep(now);
      }
      if (!freed.empty()) log.info(line(static_cast<std::int64_t>(freed.size())));
      if (cards > 0) log.info(format_text("【分钟任务】 残卡重新上架：{1}张", {std::to_string(cards)}));
    } else {
      log.error("【分钟任务】 数据库写入失败");
    }
    if (minute_outside_work_) minute_outside_work_();
  } catch (const std::exception& e) {
    log.error(std::string("【分钟任务】 ") + e.what());
  }
}

namespace {

// Inside a write job.
std::int64_t cut_card_prices(Connection& conn) {
  auto rows = conn.query("SELECT id,money,money_cut FROM canka WHERE money_cut>0 AND status=?", {kCardOnSale});
  if (!rows) return 0;
  std::int64_t cut = 0;
  for (const auto& row : *rows) {
    const std::int64_t price = cut_price(int_of(row, "money"), int_of(row, "money_cut"));
    if (conn.execute("UPDATE canka SET money=? WHERE id=?", {price, int_of(row, "id")}) && conn.changes() == 1) ++cut;
  }
  return cut;
}

// Inside a write job; failures are collected in problems.
std::int64_t settle_frozen_orders(Connection& conn, const ShopSettings& settings, std::int64_t now,
                                  std::vector<std::string>& problems) {
  auto orders = conn.query("SELECT * FROM orders WHERE type=? AND status=? AND time_pay<?",
                           {kResidualCardOrder, kFrozen, now - kAfterSaleWindow});
  if (!orders || orders->empty()) return 0;
  for (auto& order : *orders) {
    std::string message;
    // A failure is logged by the settlement and does not stop the others.
    if (!settle_canka_order(conn, settings, order, SettleMode::Settle, message) && !message.empty())
      problems.push_back(message);
  }
  return static_cast<std::int64_t>(orders->size());
}

}  // namespace

void ShopJobs::run_hour(JobLog& log) {
  try {
    std::int64_t cut = 0;
    std::int64_t settled = 0;
    std::vector<std::string> problems;
    const WriteOutcome outcome = db_.write([&](Connection& conn) {
      cut = cut_card_prices(conn);
      problems.clear();
      settled = settle_frozen_orders(conn, settings_, current_time(), problems);
      return true;
    });
    if (outcome != WriteOutcome::Committed) {
      log.error("【小时任务】 数据库写入失败");
      return;
    }
    for (const auto& problem : problems) log.keep(problem);
    if (cut > 0) log.info(format_text("【小时任务】 定时任务成功，残卡降价数量：{1}条", {std::to_string(cut)}));
    if (settled > 0)
      log.info(format_text("【小时任务】 定时任务成功，结算冻结订单：{1}条", {std::to_string(settled)}));
  } catch (const std::exception& e) {
    log.error(std::string("【小时任务】 ") + e.what());
  }
}

namespace {

// Copies the named result columns into the record; a failed query keeps the
// record's values.
void read_sums(Connection& conn, std::string_view sql, const SqlParams& params, Json& record,
               std::initializer_list<const char*> fields) {
  auto row = conn.first_row(sql, params);
  if (!row) return;
  auto value = row->begin();
  for (const char* field : fields) {
    if (value == row->end()) break;
    record[field] = value->is_null() ? 0 : json_to_int64(*value);
    ++value;
  }
}

}  // namespace

std::int64_t ShopJobs::record_daily_statistics(JobLog& log) {
  const std::int64_t day = day_start(current_time());
  const std::int64_t visits = visits_.page_views_of_ended_day(day);
  try {
    auto conn = db_.acquire();
    const SqlParams window{day - 86400, day};
    const std::string in_window = " AND time_new>=? AND time_new<?";
    Json record = Json::object();
    if (auto existing = conn->first_row("SELECT * FROM admin_data WHERE time=?", {day})) record = *existing;
    record["time"] = day;
    read_sums(*conn, "SELECT COUNT(*) FROM user", {}, record, {"user_nub"});
    auto with_window = [&](std::initializer_list<Json> head) {
      SqlParams params(head);
      params.insert(params.end(), window.begin(), window.end());
      return params;
    };
    read_sums(*conn, "SELECT SUM(money) AS money,SUM(nub) AS nub FROM orders WHERE status=? AND type=?" + in_window,
              with_window({kCompleted, kGoodsOrder}), record, {"goods_money", "goods_nub"});
    read_sums(*conn, "SELECT SUM(money) AS money,COUNT(*) AS n FROM orders WHERE status=? AND type=?" + in_window,
              with_window({kCompleted, kResidualCardOrder}), record, {"canka_money", "canka_nub"});
    read_sums(*conn, "SELECT SUM(money) FROM tixian WHERE status=?" + in_window, with_window({kWithdrawalApproved}),
              record, {"total_tixian"});
    read_sums(*conn, "SELECT SUM(money) FROM orders WHERE type=?" + in_window, with_window({kResidualCardOrder}),
              record, {"total_money"});
    record["web_nub"] = visits;
    std::string error;
    const bool update = int_of(record, "id") > 0;
    if (!db_.save("每日数据", record, update ? 2 : 1, &error))
      log.error("【每日任务】 统计数据保存失败 " + error);
  } catch (const std::exception& e) {
    log.error(std::string("【每日任务】 ") + e.what());
  }
  return visits;
}

void ShopJobs::run_day(JobLog& log) {
  const std::int64_t counted = record_daily_statistics(log);
  delete_old_closed_orders(log);
  // Downloads wait for the background worker, never for the scheduler.
  if (day_outside_work_) day_outside_work_();
  // Visits that arrived while the day ran count for the new day.
  visits_.page_views_recorded(counted);
}

// Closed orders wait "closed_order_days" (default 7) for a late payment.
void ShopJobs::delete_old_closed_orders(JobLog& log) {
  const std::int64_t days = settings_.contains("closed_order_days") && !settings_.text("closed_order_days").empty()
                                ? std::max<std::int64_t>(0, settings_.integer("closed_order_days"))
                                : 7;
  std::int64_t deleted = 0;
  db_.write([&](Connection& conn) {
    if (!conn.execute("DELETE FROM orders WHERE status=? AND time_out<?", {kClosed, current_time() - days * 86400}))
      return false;
    deleted = conn.changes();
    return true;
  });
  if (deleted > 0)
    log.info(format_text("【天任务】 删除关闭超过{1}天的订单：{2}条", {std::to_string(days), std::to_string(deleted)}));
}

}  // namespace orvane
