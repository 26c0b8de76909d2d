/*
 * Supplies the dashboard's figures and clears out old records and log files. Each table clean-up
 * is one write job, so a count is reported only once its deletions have committed, and a failed
 * statement undoes the whole job. Orders need more care than the other tables: those still owing
 * something stay, unpaid ones give back what they held, and the trade numbers of the rest are
 * copied to cleared_payment first. Log files are removed directly on disk, outside the database.
 */
#include "tasks/maintenance.h"

#include <array>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "storage/database.h"
#include "storage/records.h"
#include "storage/statuses.h"
#include "storage/visit_counters.h"
#include "tasks/jobs.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kUtcPlus8 = 28800;

// Reads a column by position, because SUM and COUNT without an alias are named differently by
// SQLite and PostgreSQL. SUM over no rows is null, so a day without payments gives 0, as does an
// index past the last column.
std::int64_t number_at(const Json& row, std::size_t index) {
  auto value = row.begin();
  for (std::size_t i = 0; i < index && value != row.end(); ++i) ++value;
  return value == row.end() || value->is_null() ? 0 : json_to_int64(*value);
}

const Failure& delete_failed() {
  static const Failure failure = fail(kInternal, "执行删除失败");
  return failure;
}

Result<Done> deleted_reply(const Result<std::int64_t>& count, const char* message) {
  if (!count) return count.failure();
  return Done{format_text(message, {std::to_string(*count)})};
}

// Orders that still owe a buyer or seller something: their money or goods
// would be lost with them.
constexpr std::array<int, 4> kOwedStates = {kFrozen, kRefundPending, kProcessing, kDelivering};

// Builds six placeholders, four for the owed states and two for the unpaid ones, which kept_states
// must fill in number. Without COALESCE a null status would make NOT IN null, and such an order
// would never be selected.
std::string owed_states_clause() {
  std::string clause = "COALESCE(status, 0) NOT IN (";
  for (std::size_t i = 0; i < kOwedStates.size(); ++i) clause += i == 0 ? "?" : ",?";
  return clause + ",?,?)";
}

// The owed states, then the unpaid ones (removed apart, see below).
SqlParams kept_states() {
  SqlParams params(kOwedStates.begin(), kOwedStates.end());
  params.emplace_back(kAwaitingPayment);
  params.emplace_back(kPaying);
  return params;
}

// Runs inside a write job and returns the orders removed, or -1 when a statement failed; the
// caller then has the job undone, including unpaid orders already deleted.
std::int64_t delete_old_orders(Connection& conn, std::int64_t before, std::int64_t now) {
  std::int64_t deleted = 0;
  // Unpaid ones go the way expired ones do, returning their stock or card.
  auto unpaid = conn.query("SELECT id,goods_id,nub,type,status FROM orders WHERE time_new<? AND status IN (?,?)",
                           {before, kAwaitingPayment, kPaying});
  if (!unpaid) return -1;
  for (const auto& row : *unpaid)
    if (delete_unpaid_order(conn, row)) ++deleted;

  // The copy and the DELETE share this text, so both apply the same conditions.
  const std::string settled = " FROM orders WHERE time_new<? AND " + owed_states_clause();
  SqlParams params{before};
  const SqlParams states = kept_states();
  params.insert(params.end(), states.begin(), states.end());
  // The placeholder for now stands in the select list, ahead of the WHERE clause, so its value
  // leads: eight values here, seven for the DELETE.
  SqlParams keep_params{now};
  keep_params.insert(keep_params.end(), params.begin(), params.end());
  // Must come before the DELETE, which removes the rows it reads. A trade number already recorded
  // is skipped instead of failing the clean-up.
  if (!conn.execute("INSERT INTO cleared_payment (trade_no, order_id, time) SELECT trade_no, order_id, CAST(? AS BIGINT)" +
                        settled + " AND trade_no IS NOT NULL AND trade_no != '' ON CONFLICT DO NOTHING",
                    keep_params))
    return -1;
  if (!conn.execute("DELETE" + settled, params)) return -1;
  return deleted + conn.changes();
}

bool is_log_file(const fs::path& file) {
  const std::string extension = to_lower(file.extension().string());
  return extension == ".txt" || extension == ".log";
}

// Compares the files themselves, not the spelling of their paths. A comparison that fails counts
// as no match.
bool held_open(const fs::path& file, const std::vector<fs::path>& open_files) {
  for (const auto& open : open_files) {
    std::error_code ec;
    if (fs::equivalent(file, open, ec)) return true;
  }
  return false;
}

}  // namespace

// Midnight at UTC+8 of the day that holds now: "today" must hold the order
// just paid, at any hour.
std::int64_t dashboard_day_start(std::int64_t now) {
  // Shifting to local time before rounding down puts the day's edge at 16:00 UTC. For now = 60000,
  // local is 88800, rounded down to 86400, and the result is 57600.
  const std::int64_t local = now + kUtcPlus8;
  return local - local % kDay - kUtcPlus8;
}

Result<Json> Maintenance::today_figures(std::int64_t now) {
  const std::int64_t start = dashboard_day_start(now);
  try {
    auto conn = db_.acquire();
    auto orders = conn->first_row("SELECT SUM(money),COUNT(*) FROM orders WHERE time_pay>? AND time_pay<=?",
                                  {start, start + kDay});
    auto pending = conn->first_row("SELECT COUNT(*) FROM tixian WHERE status=?", {kWithdrawalPending});
    if (!orders || !pending) return fail(kInternal, "获取失败，数据库错误");
    return Json{{"pv", visits_.page_views()},
                {"order_money", number_at(*orders, 0)},
                {"order_nub", number_at(*orders, 1)},
                {"tixian_nub", number_at(*pending, 0)}};
  } catch (const std::exception&) {
    return fail(kInternal, "获取失败，数据库错误");
  }
}

Result<Json> Maintenance::daily_rows(std::int64_t now) {
  // The dashboard shows this answer with code 0 whatever happened.
  const Failure failed = fail(kOk, "查询失败");
  try {
    auto rows = db_.query("SELECT * FROM admin_data WHERE time>? ORDER BY time LIMIT ?", {now - kChartSpan, kChartRows});
    if (!rows) return failed;
    return Json{{"list", std::move(*rows)}};
  } catch (const std::exception&) {
    return failed;
  }
}

// The statement must take exactly one value, the time before which rows go. The count is set
// inside the job, so a repeated run replaces it.
Result<std::int64_t> Maintenance::delete_older(const char* sql, std::int64_t now) {
  std::int64_t count = 0;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    if (!conn.execute(sql, {now - kCleanUpAge})) return false;
    count = conn.changes();
    return true;
  });
  if (outcome != WriteOutcome::Committed) return delete_failed();
  return count;
}

Result<Done> Maintenance::clear_ledger(std::int64_t now) {
  return deleted_reply(delete_older("DELETE FROM money WHERE time<?", now), "删除{1}条账单记录");
}

Result<Done> Maintenance::clear_delivery_records(std::int64_t now) {
  return deleted_reply(delete_older("DELETE FROM keys_order WHERE time<?", now), "删除{1}条出卡记录");
}

Result<Done> Maintenance::clear_orders(std::int64_t now) {
  std::int64_t count = 0;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    count = delete_old_orders(conn, now - kCleanUpAge, now);
    // A negative count makes the job answer false, which turns the failure into an undone
    // transaction.
    return count >= 0;
  });
  if (outcome != WriteOutcome::Committed) return delete_failed();
  return deleted_reply(count, "删除{1}条订单");
}

Done Maintenance::clear_logs() {
  std::int64_t found = 0;
  std::error_code ec;
  // Only a real folder: a link could lead anywhere.
  if (fs::is_directory(fs::symlink_status(log_dir_, ec))) {
    // Listed once before the loop, so each entry is checked against the same set.
    const std::vector<fs::path> open_files = open_log_files();
    for (fs::directory_iterator it(log_dir_, ec), end; !ec && it != end; it.increment(ec)) {
      // Kept apart from ec, which ends the loop: trouble with one file must not stop the clearing
      // of the others.
      std::error_code entry_ec;
      if (!fs::is_regular_file(it->symlink_status(entry_ec)) || !is_log_file(it->path())) continue;
      ++found;
      // Deleting a file the log holds open would lose the rest of today's lines.
      if (held_open(it->path(), open_files)) continue;
      fs::remove(it->path(), entry_ec);  // what cannot be removed stays
    }
  }
  return Done{format_text("清理{1}条日志", {std::to_string(found)})};
}

}  // namespace orvane
