/*
 * Settles money by hand: confirms payments, delivers again, and attaches or credits payments that
 * matched no order. Each changing method runs one write transaction in which the state change, the
 * money movement and the admin log row succeed or fall together. Inside it, returning false gives
 * everything up, and result already holds the message for the caller. Mails and other follow-up
 * work are collected during the transaction and run after the commit, so nothing goes out for a
 * change that was rolled back.
 */
#include "payments/money_admin.h"

#include <functional>

#include "orders/delivery_mail.h"
#include "orders/fulfilment.h"
#include "payments/gateway.h"
#include "payments/proven_payments.h"
#include "storage/database.h"
#include "storage/ledger.h"
#include "storage/records.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {

namespace {

// The starting value of each result, so a step that returns false without a message of its own is
// reported as database trouble.
constexpr const char* kDatabaseTrouble = "处理失败，数据库错误请联系管理员";

// Writes on the caller's connection, so the row belongs to the caller's transaction. Callers must
// give up when it returns false, or an action would take effect without a trace.
bool log_action(Connection& conn, const std::string& operator_name, const std::string& action,
                const std::string& target, const Json& detail) {
  // The replace handler swaps invalid UTF-8 in typed text for a substitute character; the default
  // handler would throw in the middle of the transaction.
  return conn.execute("INSERT INTO admin_action (operator, action, target, detail, time) VALUES (?,?,?,?,?)",
                      {operator_name, action, target,
                       detail.dump(-1, ' ', false, Json::error_handler_t::replace), current_time()});
}

bool payable(std::int64_t status) { return status == kAwaitingPayment || status == kPaying || status == kClosed; }

}  // namespace

Result<Done> MoneyAdmin::confirm_paid(const std::string& operator_name, const std::string& order_number,
                                      std::int64_t pay_type, const std::string& trade_no) {
  // Read before the transaction, so this status is a quick answer for the usual case. The binding
  // decision is the outcome of apply_on below.
  auto order = db_.first_row("SELECT money, status, pay_type FROM orders WHERE order_id=?", {order_number});
  if (!order) return fail(1066, "未找到订单");
  if (!payable(int_of(*order, "status"))) return fail(kInvalid, "订单已支付或已关闭");
  if (pay_type <= 0) pay_type = int_of(*order, "pay_type");
  std::string channel = channel_code_of_pay_type(pay_type);
  // A pay type without a channel code still needs a channel name in the proof and the log.
  if (channel.empty()) channel = "manual";
  // The amount is the order's own price, so a confirmation by hand stands for exact payment; an
  // operator cannot enter another sum here.
  const PaymentProof proof{order_number, int_of(*order, "money"), trim(trade_no), channel};
  Result<Done> result = fail(kInternal, kDatabaseTrouble);
  AfterCommit after_commit;
  const WriteOutcome written = db_.write([&](Connection& conn) {
    // Emptied on entry, so if the function were run again, work from the abandoned run would not
    // be carried out as well.
    after_commit.clear();
    const ProofOutcome outcome = proven_.apply_on(conn, proof, "管理员确认收款", after_commit);
    // Only a completion counts: a second click must not pay anything twice.
    if (outcome.kind != ProofOutcome::Kind::Completed) {
      result = fail(kInvalid, outcome.kind == ProofOutcome::Kind::Failed ? kDatabaseTrouble : "订单已支付或已关闭");
      return false;
    }
    if (!log_action(conn, operator_name, "确认收款", order_number,
                    Json{{"channel", channel}, {"pay_type", pay_type}, {"trade_no", proof.trade_no},
                         {"money", proof.cents}}))
      return false;
    result = Done{"确认收款成功，订单已完成"};
    return true;
  });
  // There are three endings: committed runs the collected work, failed replaces the result with
  // database trouble, and a deliberate false falls through to the specific message set inside.
  if (written == WriteOutcome::Committed)
    for (auto& work : after_commit) work();
  else if (written == WriteOutcome::Failed)
    return fail(kInternal, kDatabaseTrouble);
  return result;
}

Result<Json> MoneyAdmin::redeliver(const std::string& operator_name, const std::string& order_number,
                                   const std::string& content) {
  Result<Json> result = fail(kInternal, kDatabaseTrouble);
  std::function<void()> mail;
  const WriteOutcome written = db_.write([&](Connection& conn) {
    mail = nullptr;
    auto order = conn.first_row("SELECT * FROM orders WHERE order_id=?", {order_number});
    if (!order) {
      result = fail(1066, "未找到订单");
      return false;
    }
    // The status picks the path. Orders in the two waiting states are completed with content,
    // while completed and frozen ones keep their stored data and content is ignored.
    const std::int64_t status = int_of(*order, "status");
    std::string action = "重新发货";
    if (status == kProcessing || status == kDelivering) {
      // A docking call under way (10) is never delivered over.
      if (trim(content).empty()) {
        result = fail(kInvalid, "请填写发货内容");
        return false;
      }
      // The update repeats the status that was read, so it changes one row or none. If the order
      // has moved on meanwhile, changes() is 0 and the new content is not stored over it.
      if (!conn.execute("UPDATE orders SET status=?, data=? WHERE id=? AND status=?",
                        {kCompleted, content, int_of(*order, "id"), status}) ||
          conn.changes() != 1) {
        result = fail(kInvalid, "订单状态已变化，请刷新");
        return false;
      }
      (*order)["status"] = kCompleted;
      (*order)["data"] = content;
      action = "手动完成发货";
    } else if (status != kCompleted && status != kFrozen) {
      result = fail(kInvalid, "订单未完成支付，无法发货");
      return false;
    }
    // The mail is built from the row in memory, which the branch above has brought up to date, so
    // it holds the new content. No mailer, or nothing to send, leaves mail empty and "mailed"
    // false.
    if (mailer_ != nullptr) mail = mailer_->prepare(conn, *order);
    if (!log_action(conn, operator_name, action, order_number, Json{{"mailed", static_cast<bool>(mail)}})) return false;
    result = Json{{"order_id", order_number},
                  {"keys", text_of(*order, "keys")},
                  {"data", text_of(*order, "data")},
                  {"mailed", static_cast<bool>(mail)}};
    return true;
  });
  if (written == WriteOutcome::Failed) return fail(kInternal, kDatabaseTrouble);
  // Sending waits for the commit, as a mail cannot be taken back.
  if (written == WriteOutcome::Committed && mail) mail();
  return result;
}

Result<Done> MoneyAdmin::attach_unmatched(const std::string& operator_name, std::int64_t unmatched_id,
                                          const std::string& order_number) {
  Result<Done> result = fail(kInternal, kDatabaseTrouble);
  AfterCommit after_commit;
  const WriteOutcome written = db_.write([&](Connection& conn) {
    after_commit.clear();
    // The waiting state is part of the condition, so a settled payment and an unknown id look the
    // same and get the same message.
    auto payment = conn.first_row("SELECT money FROM unmatched_payment WHERE id=? AND status=?",
                                  {unmatched_id, kUnmatchedWaiting});
    auto order = conn.first_row("SELECT money, status FROM orders WHERE order_id=?", {order_number});
    if (!payment) {
      result = fail(kInvalid, "该付款已处理或不存在");
      return false;
    }
    if (!order) {
      result = fail(1066, "未找到订单");
      return false;
    }
    const std::int64_t paid = int_of(*payment, "money");
    // Overpayment is accepted: 3000 cents can settle an order of 2850, while 2800 is refused. The
    // proof below carries the full amount paid, not the price.
    if (paid < int_of(*order, "money")) {
      result = fail(kInvalid, "付款金额不足订单金额");
      return false;
    }
    // Settled first: a second click finds nothing waiting.
    if (!conn.execute("UPDATE unmatched_payment SET status=?, operator=?, settled_time=?, settled_order=? "
                      "WHERE id=? AND status=?",
                      {kUnmatchedAttached, operator_name, current_time(), order_number, unmatched_id,
                       kUnmatchedWaiting}) ||
        conn.changes() != 1) {
      result = fail(kInvalid, "该付款已处理或不存在");
      return false;
    }
    // The trade number is made from the row id, for example "unmatched-17", so each unmatched
    // payment has its own and the same row gives the same number again.
    PaymentProof proof{order_number, paid, "unmatched-" + std::to_string(unmatched_id), "admin"};
    // Asked and paid are set equal, so the proof shows no lowered price.
    proof.asked_cents = paid;
    const ProofOutcome outcome = proven_.apply_on(conn, proof, "未匹配付款转入", after_commit);
    // Giving up here also undoes the settlement made just above, so the payment is waiting again
    // and can be attached to another order.
    if (outcome.kind != ProofOutcome::Kind::Completed) {
      result = fail(kInvalid, outcome.message.empty() ? "订单已支付或已关闭" : outcome.message);
      return false;
    }
    if (!log_action(conn, operator_name, "未匹配付款关联订单", order_number,
                    Json{{"unmatched_id", unmatched_id}, {"money", paid}}))
      return false;
    result = Done{"已关联订单并完成"};
    return true;
  });
  if (written == WriteOutcome::Committed)
    for (auto& work : after_commit) work();
  else if (written == WriteOutcome::Failed)
    return fail(kInternal, kDatabaseTrouble);
  return result;
}

Result<Done> MoneyAdmin::credit_unmatched(const std::string& operator_name, std::int64_t unmatched_id,
                                          std::int64_t user_id) {
  Result<Done> result = fail(kInternal, kDatabaseTrouble);
  const WriteOutcome written = db_.write([&](Connection& conn) {
    auto payment = conn.first_row("SELECT money, order_id FROM unmatched_payment WHERE id=? AND status=?",
                                  {unmatched_id, kUnmatchedWaiting});
    if (!payment) {
      result = fail(kInvalid, "该付款已处理或不存在");
      return false;
    }
    // Claims the payment before any balance changes. Of two credits of the same row, the second
    // changes no row and stops here.
    if (!conn.execute("UPDATE unmatched_payment SET status=?, user_id=?, operator=?, settled_time=? "
                      "WHERE id=? AND status=?",
                      {kUnmatchedCredited, user_id, operator_name, current_time(), unmatched_id, kUnmatchedWaiting}) ||
        conn.changes() != 1) {
      result = fail(kInvalid, "该付款已处理或不存在");
      return false;
    }
    const std::int64_t money = int_of(*payment, "money");
    // The database adds the amount itself, so a balance changed elsewhere is not overwritten by an
    // old reading. A NULL balance counts as 0: NULL plus 500 gives 500.
    auto credited =
        conn.query("UPDATE user SET money = COALESCE(money, 0) + ? WHERE id=? RETURNING money", {money, user_id});
    // No returned row means there is no such user; the rollback then puts the payment back to
    // waiting.
    if (!credited || credited->empty()) {
      result = fail(kInvalid, "未找到用户");
      return false;
    }
    // The ledger row takes the balance returned by the update, so it shows the figure after this
    // very credit.
    if (!write_ledger(conn, user_id, kLedgerTopUp, money, int_of((*credited)[0], "money"),
                      format_text("未匹配付款{1}转入余额", {std::to_string(unmatched_id)})))
      return false;
    // The log target is the user id here, so filtering the log by order number does not find this
    // action; the order number is in the detail.
    if (!log_action(conn, operator_name, "未匹配付款转入余额", std::to_string(user_id),
                    Json{{"unmatched_id", unmatched_id}, {"money", money}, {"order_id", text_of(*payment, "order_id")}}))
      return false;
    result = Done{"已转入用户余额"};
    return true;
  });
  if (written == WriteOutcome::Failed) return fail(kInternal, kDatabaseTrouble);
  return result;
}

Result<Json> MoneyAdmin::actions(const Page& page, const std::string& target) {
  // A limit of zero or less means 50 rows.
  const std::int64_t limit = page.limit > 0 ? page.limit : 50;
  auto rows = target.empty()
                  ? db_.paged_query("SELECT * FROM admin_action ORDER BY id DESC", {}, page.page, limit)
                  : db_.paged_query("SELECT * FROM admin_action WHERE target=? ORDER BY id DESC", {target}, page.page,
                                    limit);
  if (!rows) return fail(kInternal, "获取失败，数据库错误请联系管理员");
  return std::move(*rows);
}

}  // namespace orvane
