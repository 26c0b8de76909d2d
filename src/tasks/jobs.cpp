#include "tasks/jobs.h"

#include <cmath>
#include <exception>
#include <optional>

#include "catalogue/key_stock.h"
#include "host/app.h"
#include "orders/fulfilment.h"
#include "util/clock.h"
#include "storage/database.h"
#include "storage/ledger.h"
#include "storage/records.h"
#include "util/log.h"
#include "util/text.h"
#include "storage/visit_counters.h"

namespace orvane {

namespace {

constexpr int kAutoKeysGoods = 1;
constexpr int kPayBalance = 1;
constexpr int kCardOnSale = 1;
constexpr int kCardSettled = 5;
constexpr int kCardRefunded = 6;
constexpr int kWithdrawalApproved = 2;

bool settle_failure(std::string& message, std::string text) {
  log_error(text);
  message = std::move(text);
  return false;
}

// Credits the amount and returns the new balance, or nullopt.
std::optional<std::int64_t> credit_balance(Connection& conn, std::int64_t user_id, std::int64_t amount) {
  auto rows = conn.query("UPDATE user SET money = COALESCE(money, 0) + ? WHERE id=? RETURNING money",
                         {amount, user_id});
  if (!rows || rows->empty()) return std::nullopt;
  return json_to_int64((*rows)[0]["money"]);
}

bool settle_to_seller(Connection& conn, Json& card, Json& order, std::string& message) {
  const FeeSplit split = split_canka_price(int_of(card, "money"), app().web_conf.integer("canka_poundage"));
  const std::int64_t seller_id = int_of(card, "user_id");
  const std::string seller_name = text_of(card, "user_name");
  if (!conn.first_row("SELECT id FROM user WHERE id=?", {seller_id}))
    return settle_failure(message, format_text("【残卡】处理残卡订单未找到卖家信息 ID：{1}  用户名：{2}",
                                               {std::to_string(seller_id), seller_name}));
  auto balance = credit_balance(conn, seller_id, split.seller);
  if (!balance)
    return settle_failure(message, format_text("【残卡】卖家 ID：{1}  用户名：{2} 所得金额{3}元保存失败 {4}",
                                               {std::to_string(seller_id), seller_name,
                                                cents_to_yuan(split.seller), conn.last_error()}));
  if (!write_ledger(conn, seller_id, kLedgerIncome, split.seller, *balance, "手续费" + cents_to_yuan(split.fee) + "元"))
    return settle_failure(message, format_text("【残卡】卖家 ID：{1}  用户名：{2} 收入记账失败 {3}",
                                               {std::to_string(seller_id), seller_name, conn.last_error()}));
  card["status"] = kCardSettled;
  card["remarks"] = format_text("(冻结金额已结算，扣除手续费{1}元，到账{2}元)",
                                {cents_to_yuan(split.fee), cents_to_yuan(split.seller)});
  order["remarks"] = "（超过24小时，付款金额已到卖家账户）" + text_of(order, "remarks");
  return true;
}

bool refund_to_buyer(Connection& conn, Json& card, Json& order, std::string& message) {
  card["status"] = kCardRefunded;
  card["time_out"] = current_time() + kAfterSaleWindow;
  card["remarks"] = "(客服已同意顾客投诉，退款给买家，残卡24小时后将删除)" + text_of(card, "remarks");
  std::string note;
  // The refund goes to the account that paid the order.
  const std::int64_t buyer_id = int_of(order, "user_id");
  if (int_of(order, "pay_type") == kPayBalance && buyer_id > 0) {
    const std::string buyer_name = text_of(card, "user_name1");
    if (!conn.first_row("SELECT id FROM user WHERE id=?", {buyer_id}))
      return settle_failure(message, format_text("【残卡】处理残卡订单未找到买家信息 ID：{1}  用户名：{2}",
                                                 {std::to_string(buyer_id), buyer_name}));
    const std::int64_t amount = int_of(order, "money");
    auto balance = credit_balance(conn, buyer_id, amount);
    if (!balance)
      return settle_failure(message, format_text("【残卡】买家 ID：{1}  用户名：{2} 退款{3}元失败 {4}",
                                                 {std::to_string(buyer_id), buyer_name, cents_to_yuan(amount),
                                                  conn.last_error()}));
    if (!write_ledger(conn, buyer_id, kLedgerRefund, amount, *balance, "售后退款"))
      return settle_failure(message, format_text("【残卡】买家 ID：{1}  用户名：{2} 退款记账失败 {3}",
                                                 {std::to_string(buyer_id), buyer_name, conn.last_error()}));
    note = "（已经退回余额）";
    message = "（已经退回用户余额）";
  } else {
    note = "（客服已同意退款，请联系客服提供收款方式）";
    message = "（请联系买家，手动退款）";
  }
  order["remarks"] = note + text_of(order, "remarks");
  return true;
}

}  // namespace

FeeSplit split_canka_price(std::int64_t price, std::int64_t fee_percent) {
  const double share = static_cast<double>(100 - fee_percent) / 100.0;
  const float kept = static_cast<float>(std::round(share * 100.0) / 100.0);
  FeeSplit split;
  split.seller = static_cast<std::int64_t>(static_cast<double>(kept) * static_cast<double>(price));
  split.fee = price - split.seller;
  return split;
}

std::int64_t cut_price(std::int64_t price, std::int64_t cut) {
  const std::int64_t lowered = price - cut;
  return lowered < 1 ? 1 : lowered;
}

bool after_sale_window_closed(std::int64_t time_pay, std::int64_t now) { return now - time_pay > kAfterSaleWindow; }

std::int64_t day_start(std::int64_t now) { return now - now % 86400; }

bool settle_canka_order(Connection& conn, Json& order, SettleMode mode, std::string& message) {
  const int new_status = mode == SettleMode::Settle ? kCompleted : kRefunded;
  order["status"] = new_status;
  if (int_of(order, "type") != kResidualCardOrder) return false;
  auto card = conn.first_row("SELECT * FROM canka WHERE id=?", {int_of(order, "goods_id")});
  if (!card) return false;

  const std::string order_failed = format_text("【冻结订单】冻结订单结算失败，订单号：{1}", {text_of(order, "order_id")});
  WriteTransaction scope(conn);
  if (!scope.ok()) return settle_failure(message, order_failed);
  // Only a frozen or disputed order is closed, so a repeated decision or a
  // job meeting a handler pays nothing twice.
  if (!conn.execute("UPDATE orders SET status=? WHERE id=? AND type=? AND status IN (?,?)",
                    {new_status, int_of(order, "id"), kResidualCardOrder, kFrozen, kRefundPending}) ||
      conn.changes() != 1)
    return settle_failure(message, order_failed);

  const bool moved = mode == SettleMode::Settle ? settle_to_seller(conn, *card, order, message)
                                                : refund_to_buyer(conn, *card, order, message);
  if (!moved) return false;
  if (!conn.execute("UPDATE canka SET status=?, remarks=?, time_out=? WHERE id=?",
                    {int_of(*card, "status"), text_of(*card, "remarks"), int_of(*card, "time_out"),
                     int_of(*card, "id")}) ||
      conn.changes() != 1)
    return settle_failure(message, format_text("【残卡】残卡状态更新失败，需要更新为{1}",
                                               {std::to_string(int_of(*card, "status"))}));
  if (!conn.execute("UPDATE orders SET remarks=? WHERE id=?", {text_of(order, "remarks"), int_of(order, "id")}) ||
      !scope.commit())
    return settle_failure(message, order_failed);
  return true;
}

namespace {

std::int64_t delete_expired_orders(Connection& conn, std::int64_t now) {
  WriteTransaction transaction(conn);
  if (!transaction.ok()) return 0;
  auto rows = conn.query(
      "SELECT id,goods_id,nub,type,status FROM orders WHERE time_out<? AND (status=? OR status=?) LIMIT ?",
      {now, kAwaitingPayment, kPaying, kMinuteBatch});
  if (!rows || rows->empty()) return 0;
  std::int64_t deleted = 0;
  for (const auto& row : *rows) {
    // An order paid since the select is no longer unpaid and stays.
    if (!conn.execute("DELETE FROM orders WHERE id=? AND (status=? OR status=?)",
                      {int_of(row, "id"), kAwaitingPayment, kPaying}) ||
        conn.changes() != 1)
      continue;
    ++deleted;
    const std::int64_t goods_id = int_of(row, "goods_id");
    const std::int64_t type = int_of(row, "type");
    if (type == kGoodsOrder && int_of(row, "status") == kPaying) {
      auto goods = conn.first_row("SELECT stock,type FROM goods WHERE id=?", {goods_id});
      if (goods && int_of(*goods, "type") == kAutoKeysGoods) adjust_stock(conn, goods_id, int_of(row, "nub"));
    }
    if (type == kResidualCardOrder) conn.execute("UPDATE canka SET status=? WHERE id=?", {kCardOnSale, goods_id});
  }
  return transaction.commit() ? deleted : 0;
}

std::int64_t delete_expired_code_pay_rows(Connection& conn, std::int64_t now) {
  WriteTransaction transaction(conn);
  if (!transaction.ok()) return 0;
  auto rows = conn.query("SELECT id FROM pay WHERE time_out<? LIMIT ?", {now, kMinuteBatch});
  if (!rows || rows->empty()) return 0;
  std::int64_t deleted = 0;
  for (const auto& row : *rows)
    if (conn.execute("DELETE FROM pay WHERE id=?", {int_of(row, "id")}) && conn.changes() == 1) ++deleted;
  return transaction.commit() ? deleted : 0;
}

}  // namespace

ShopJobs::ShopJobs(Database& db, VisitCounters& visits, std::atomic<std::int64_t>& page_views,
                   std::function<void()> day_outside_work)
    : db_(db), visits_(visits), page_views_(page_views), day_outside_work_(std::move(day_outside_work)) {}

void ShopJobs::run(JobLevel level, JobLog& log) {
  switch (level) {
    case JobLevel::Minute: run_minute(log); break;
    case JobLevel::Hour: run_hour(log); break;
    case JobLevel::Day: run_day(log); break;
  }
}

void ShopJobs::run_minute(JobLog& log) {
  try {
    auto conn = db_.acquire();
    visits_.clear();
    const std::int64_t now = current_time();
    const auto line = [](std::int64_t count) {
      return format_text("【分钟任务】 定时任务成功，删除无效订单：{1}条", {std::to_string(count)});
    };
    if (const auto orders = delete_expired_orders(*conn, now); orders > 0) log.info(line(orders));
    if (const auto pays = delete_expired_code_pay_rows(*conn, now); pays > 0) log.info(line(pays));
  } catch (const std::exception& e) {
    log.error(std::string("【分钟任务】 ") + e.what());
  }
}

namespace {

std::int64_t cut_card_prices(Connection& conn) {
  WriteTransaction transaction(conn);
  if (!transaction.ok()) return 0;
  auto rows = conn.query("SELECT id,money,money_cut FROM canka WHERE money_cut>0 AND status=?", {kCardOnSale});
  if (!rows) return 0;
  std::int64_t cut = 0;
  for (const auto& row : *rows) {
    const std::int64_t price = cut_price(int_of(row, "money"), int_of(row, "money_cut"));
    if (conn.execute("UPDATE canka SET money=? WHERE id=?", {price, int_of(row, "id")}) && conn.changes() == 1) ++cut;
  }
  return transaction.commit() ? cut : 0;
}

std::int64_t settle_frozen_orders(Connection& conn, std::int64_t now, JobLog& log) {
  WriteTransaction transaction(conn);
  if (!transaction.ok()) return 0;
  auto orders = conn.query("SELECT * FROM orders WHERE type=? AND status=? AND time_pay<?",
                           {kResidualCardOrder, kFrozen, now - kAfterSaleWindow});
  if (!orders || orders->empty()) return 0;
  for (auto& order : *orders) {
    std::string message;
    // A failure is logged by the settlement and does not stop the others.
    if (!settle_canka_order(conn, order, SettleMode::Settle, message) && !message.empty()) log.keep(message);
  }
  transaction.commit();
  return static_cast<std::int64_t>(orders->size());
}

}  // namespace

void ShopJobs::run_hour(JobLog& log) {
  try {
    auto conn = db_.acquire();
    if (const auto cut = cut_card_prices(*conn); cut > 0)
      log.info(format_text("【小时任务】 定时任务成功，残卡降价数量：{1}条", {std::to_string(cut)}));
    if (const auto settled = settle_frozen_orders(*conn, current_time(), log); settled > 0)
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
  const std::int64_t visits = page_views_.load();
  try {
    auto conn = db_.acquire();
    const std::int64_t day = day_start(current_time());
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
    read_sums(*conn, "SELECT SUM(money),SUM(nub) FROM orders WHERE status=? AND type=?" + in_window,
              with_window({kCompleted, kGoodsOrder}), record, {"goods_money", "goods_nub"});
    read_sums(*conn, "SELECT SUM(money),COUNT(*) FROM orders WHERE status=? AND type=?" + in_window,
              with_window({kCompleted, kResidualCardOrder}), record, {"canka_money", "canka_nub"});
    read_sums(*conn, "SELECT SUM(money) FROM tixian WHERE status=?" + in_window, with_window({kWithdrawalApproved}),
              record, {"total_tixian"});
    read_sums(*conn, "SELECT SUM(money) FROM orders WHERE type=?" + in_window, with_window({kResidualCardOrder}),
              record, {"total_money"});
    record["web_nub"] = visits;
    std::string error;
    const bool update = int_of(record, "id") > 0;
    if (!Database::save(*conn, "每日数据", record, update ? 2 : 1, &error))
      log.error("【每日任务】 统计数据保存失败 " + error);
  } catch (const std::exception& e) {
    log.error(std::string("【每日任务】 ") + e.what());
  }
  return visits;
}

void ShopJobs::run_day(JobLog& log) {
  const std::int64_t counted = record_daily_statistics(log);
  // Downloads wait for the background worker, never for the scheduler.
  if (day_outside_work_) day_outside_work_();
  // Visits that arrived while the day ran count for the new day.
  page_views_.fetch_sub(counted);
}

}  // namespace orvane
