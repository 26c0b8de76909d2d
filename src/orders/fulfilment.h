#pragma once
// Completion of paid orders. Every completion runs inside ONE write job
// (Database::write) that first moves the order out of state 1/2 with a
// conditional update, so a repeated callback or a second click completes
// nothing twice. Callers outside this module normally use
// Fulfilment::complete_paid_order; the Connection& forms are for write jobs
// that have claimed the order.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/statuses.h"
#include "util/json.h"

namespace orvane {

class Connection;
class Database;
class DeliveryMailer;
class GradeCache;
class ShopSettings;

// Work that must wait until the completing transaction has committed
// (waking the docking worker: never under the write lock).
using AfterCommit = std::vector<std::function<void()>>;

// Outcome of complete_paid_order.
struct CompletionResult {
  bool ok = false;
  // The order was no longer in state 1 or 2 (already completed, refunded,
  // deleted by expiry): nothing was done. Callbacks may answer success.
  bool already_completed = false;
  bool not_found = false;
  int code = 0;         // 0, or 2000 with message
  std::string message;  // delivery message ("正常" …) or the reason of failure
  Json order;           // the order row as completed (or as found)
};

class Fulfilment {
 public:
  // docking_due runs after a commit that left an API-docking order
  // delivering (it wakes the docking worker); it may be empty. mailer, when
  // given, mails buyers what was delivered once the delivery has committed.
  Fulfilment(Database& db, const GradeCache& grades, const ShopSettings& settings,
             std::function<void()> docking_due = {}, const DeliveryMailer* mailer = nullptr);

  // Completes the order with this order number after its money arrived
  // through a gateway or code-pay channel (and for free orders): claims it,
  // applies the stock reservation rule, runs the completion of its type and
  // commits; any failure rolls everything back and leaves the order payable.
  // top_up_remark is the ledger remark of a top-up (type 2) credit.
  CompletionResult complete_paid_order(const std::string& order_number, const std::string& top_up_remark = {}) const;

  // Runs the completion of a claimed order's type (goods, residual card,
  // grade, top-up) on the caller's connection inside its transaction; on
  // success the order record is updated and saved (final state, time_pay,
  // keys, data, remarks). False → roll back; message says why.
  bool complete_by_type(Connection& conn, Json& order, const std::string& top_up_remark, int& code,
                        std::string& message, AfterCommit* after_commit) const;

 private:
  bool deliver_goods_order(Connection& conn, Json& order, int& code, std::string& message,
                           AfterCommit* after_commit) const;
  bool deliver_residual_card_order(Connection& conn, Json& order, std::string& message) const;
  // Raises the user's grade to the highest cached grade whose spend threshold
  // money_exp reaches; never lowers it.
  void upgrade_grade_by_spend(Connection& conn, std::int64_t user_id, std::int64_t money_exp,
                              std::int64_t grade) const;

  Database& db_;
  const GradeCache& grades_;
  const ShopSettings& settings_;
  std::function<void()> docking_due_;
  const DeliveryMailer* mailer_;
};

// --- Building blocks, on the caller's connection inside its transaction ---

// Moves the order out of state 1/2/9 (to 3; the completion writes the final
// state); returns the state it took the order from (1, 2 or 9), or 0 when
// another payment got there first.
std::int64_t claim_payable_order(Connection& conn, std::int64_t order_row_id);

// The stock reservation rule: an order in state 1 (or closed, its stock
// given back) of automatic-key goods lowers the goods' stock by its quantity;
// refused (false) when the stock is below it, with stock_left set. Orders
// already in state 2 count nothing.
bool reserve_order_stock(Connection& conn, const Json& order, std::int64_t& stock_left);

// Moves an unpaid order being paid outside (state 2) to closed (9) and gives
// back what it held (automatic-key stock, its residual card). False when it
// was no longer in state 2.
bool close_paying_order(Connection& conn, std::int64_t order_row_id);

// The grade a spend total earns (cached grade list, ascending ids).
std::int64_t grade_for_spend(const Json& grades, std::int64_t money_exp);

// next_full_hour(t): the start of the hour after t; t 0 means now.
std::int64_t next_full_hour(std::int64_t t);

}  // namespace orvane
