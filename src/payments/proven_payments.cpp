#include "payments/proven_payments.h"

#include "orders/fulfilment.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/ledger.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_format.h"

#include <algorithm>

namespace orvane {

namespace {

enum UnmatchedState : int { kUnmatchedWaiting = 0, kUnmatchedCredited = 1 };

}  // namespace

std::string payment_key(const PaymentProof& proof) {
  const std::string scope = proof.channel + "|";
  if (!proof.trade_no.empty()) return scope + proof.trade_no;
  return scope + "order:" + proof.order_number + ":" + std::to_string(proof.cents);
}

bool amount_as_asked(const PaymentProof& proof, std::int64_t order_money) {
  const std::int64_t asked = proof.asked_cents > 0 ? proof.asked_cents : order_money;
  // Never less than the price, whatever was asked.
  if (asked < order_money) return false;
  return proof.cents <= asked && proof.cents >= asked - std::max<std::int64_t>(0, proof.shortfall_allowed);
}

namespace {

// A paid order and a later proof of the same channel and amount are one
// payment when either of them came without a transaction number.
bool same_payment(const Json& order, const PaymentProof& proof) {
  const std::string stored = text_of(order, "trade_no");
  const std::string scope = proof.channel + "|";
  if (!starts_with(stored, scope) || !amount_as_asked(proof, int_of(order, "money"))) return false;
  if (proof.trade_no.empty()) return true;
  return starts_with(stored, scope + "order:" + proof.order_number + ":");
}

bool record_unmatched(Connection& conn, const PaymentProof& proof, const Json& order, std::int64_t user_id,
                      int state, const std::string& reason) {
  return conn.execute(
      "INSERT INTO unmatched_payment (order_id, user_id, money, trade_no, pay_type, pay_name, status, reason, time) "
      "VALUES (?,?,?,?,?,?,?,?,?)",
      {proof.order_number, user_id, proof.cents, payment_key(proof), order.is_object() ? int_of(order, "pay_type") : 0,
       order.is_object() ? text_of(order, "pay_name") : std::string(), state, reason, current_time()});
}

// Completes a payable order inside a savepoint; on failure everything it did
// is undone and message says why.
bool try_complete(Connection& conn, const Fulfilment& fulfilment, Json& order, const PaymentProof& proof,
                  const std::string& top_up_remark, AfterCommit& after_commit, int& code, std::string& message) {
  WriteTransaction attempt(conn);
  if (!attempt.ok()) return false;
  const std::int64_t claimed_from = claim_payable_order(conn, int_of(order, "id"));
  if (claimed_from == 0) {
    message = "订单已支付或已关闭";
    return false;
  }
  order["status"] = claimed_from;
  std::int64_t stock_left = 0;
  if (!reserve_order_stock(conn, order, stock_left)) {
    message = format_text("库存不足，仅剩{1}", {std::to_string(stock_left)});
    return false;
  }
  AfterCommit pending;
  if (!fulfilment.complete_by_type(conn, order, top_up_remark, code, message, &pending)) {
    if (message.empty()) message = "发货失败";
    return false;
  }
  // A gateway that sends no transaction number still leaves a key on the
  // order, so its repeated notification is known as the same payment.
  const std::string key = payment_key(proof);
  if (!conn.execute("UPDATE orders SET trade_no=? WHERE id=?", {key, int_of(order, "id")})) return false;
  order["trade_no"] = key;
  if (!attempt.commit()) return false;
  for (auto& work : pending) after_commit.push_back(std::move(work));
  return true;
}

// The body of a proof on a write connection; false: nothing may be kept.
bool apply_proof(Connection& conn, const Fulfilment& fulfilment, const PaymentProof& proof,
                 const std::string& top_up_remark, AfterCommit& after_commit, ProofOutcome& outcome) {
  using Kind = ProofOutcome::Kind;
  const std::string key = payment_key(proof);
  // The terms beyond the first let the partial index of trade numbers serve.
  if (auto paid =
          conn.first_row("SELECT * FROM orders WHERE trade_no=? AND trade_no IS NOT NULL AND trade_no != ''", {key})) {
    outcome.kind = Kind::AlreadyDone;
    outcome.order = std::move(*paid);
    return false;
  }
  if (conn.first_row("SELECT id FROM unmatched_payment WHERE trade_no=?", {key})) {
    outcome.kind = Kind::AlreadyDone;
    return false;
  }
  // The paid order may have been removed by the old-order clean-up.
  if (conn.first_row("SELECT trade_no FROM cleared_payment WHERE trade_no=?", {key})) {
    outcome.kind = Kind::AlreadyDone;
    return false;
  }
  if (conn.first_row("SELECT trade_no FROM cleared_payment WHERE trade_no=?", {proof.trade_no}) &&
      !proof.trade_no.empty()) {
    // Cleared before transaction numbers named their channel.
    outcome.kind = Kind::AlreadyDone;
    return false;
  }
  auto found = conn.first_row("SELECT * FROM orders WHERE order_id=?", {proof.order_number});
  Json order = found ? std::move(*found) : Json();
  std::string reason;
  if (found && same_payment(order, proof)) {
    outcome.kind = Kind::AlreadyDone;
    outcome.order = order;
    if (proof.trade_no.empty()) return false;
    // The transaction number the gateway sent later joins the order.
    if (!conn.execute("UPDATE orders SET trade_no=? WHERE id=?", {key, int_of(order, "id")})) return false;
    outcome.order["trade_no"] = key;
    return true;
  }
  if (!found) {
    reason = "订单不存在或已过期删除";
  } else if (!amount_as_asked(proof, int_of(order, "money"))) {
    // The shop cannot tell what an other amount was meant for.
    reason = format_text("付款金额{1}与订单金额{2}不符", {cents_to_yuan(proof.cents), cents_to_yuan(int_of(order, "money"))});
    outcome.kind = Kind::KeptUnmatched;
    outcome.order = order;
    outcome.message = reason;
    return record_unmatched(conn, proof, order, int_of(order, "user_id"), kUnmatchedWaiting, reason);
  } else {
    const std::int64_t status = int_of(order, "status");
    // A closed order (expired or replaced unpaid) still takes its late payment.
    if (status == kAwaitingPayment || status == kPaying || status == kClosed) {
      // A top-up's ledger row names the channel the buyer chose.
      const std::string remark = top_up_remark.empty() ? text_of(order, "pay_name") : top_up_remark;
      if (try_complete(conn, fulfilment, order, proof, remark, after_commit, outcome.code, outcome.message)) {
        outcome.kind = Kind::Completed;
        outcome.order = std::move(order);
        return true;
      }
      reason = outcome.message;
    } else {
      reason = "订单已支付或已关闭";
    }
  }
  outcome.order = order;
  outcome.message = reason;
  const std::int64_t user_id = found ? int_of(order, "user_id") : 0;
  if (user_id > 0) {
    auto credited = conn.query("UPDATE user SET money = COALESCE(money, 0) + ? WHERE id=? RETURNING money",
                               {proof.cents, user_id});
    if (credited && !credited->empty()) {
      const std::string remark = format_text("订单{1}付款无法完成订单，已转入余额", {proof.order_number});
      if (!write_ledger(conn, user_id, kLedgerTopUp, proof.cents, int_of((*credited)[0], "money"), remark)) return false;
      outcome.kind = Kind::CreditedToBalance;
      return record_unmatched(conn, proof, order, user_id, kUnmatchedCredited, reason);
    }
  }
  outcome.kind = Kind::KeptUnmatched;
  // The owner needs the visitor's contact to hand the money back.
  if (found && !text_of(order, "info").empty()) reason += "；买家信息：" + text_of(order, "info");
  return record_unmatched(conn, proof, order, user_id, kUnmatchedWaiting, reason);
}

}  // namespace

ProofOutcome ProvenPayments::apply_on(Connection& conn, const PaymentProof& proof, const std::string& top_up_remark,
                                      AfterCommit& after_commit) {
  ProofOutcome outcome;
  outcome.changed = apply_proof(conn, fulfilment_, proof, top_up_remark, after_commit, outcome);
  if (!outcome.changed && outcome.kind != ProofOutcome::Kind::AlreadyDone) outcome.kind = ProofOutcome::Kind::Failed;
  return outcome;
}

void ProvenPayments::log_unsettled(const PaymentProof& proof, const ProofOutcome& outcome) {
  using Kind = ProofOutcome::Kind;
  if (outcome.kind == Kind::Failed) {
    log_error(format_text("已证实的付款未能记账，等待网关重发：订单号 {1}，金额 {2}，交易号 {3}",
                          {proof.order_number, std::to_string(proof.cents), proof.trade_no}));
  } else if (outcome.kind == Kind::CreditedToBalance || outcome.kind == Kind::KeptUnmatched) {
    log_error(format_text("付款未能完成订单：订单号 {1}，金额 {2}，交易号 {3}，原因：{4}",
                          {proof.order_number, std::to_string(proof.cents), proof.trade_no, outcome.message}));
  }
}

ProofOutcome ProvenPayments::apply(const PaymentProof& proof, const std::string& top_up_remark) {
  using Kind = ProofOutcome::Kind;
  ProofOutcome outcome;
  AfterCommit after_commit;
  // Runs on the writer thread: every proof of one payment is handled one
  // after another, so the checks below see what the previous one wrote.
  const WriteOutcome written = db_.write([&](Connection& conn) {
    after_commit.clear();
    outcome = apply_on(conn, proof, top_up_remark, after_commit);
    return outcome.changed;
  });
  if (written != WriteOutcome::Committed && outcome.kind != Kind::AlreadyDone) {
    outcome.kind = Kind::Failed;
    log_unsettled(proof, outcome);
    return outcome;
  }
  if (written == WriteOutcome::Committed) {
    for (auto& work : after_commit) work();
    log_unsettled(proof, outcome);
  }
  return outcome;
}

Result<Json> ProvenPayments::unmatched(const Page& page) {
  auto rows = db_.paged_query("SELECT * FROM unmatched_payment ORDER BY id DESC", {}, page.page,
                              page.limit > 0 ? page.limit : 50);
  if (!rows) return fail(kInternal, "获取失败，数据库错误请联系管理员");
  return std::move(*rows);
}

}  // namespace orvane
