#pragma once
#include "storage/statuses.h"
// Completion of paid orders. Every completion runs inside ONE write
// transaction (BEGIN IMMEDIATE on a pooled connection) that first moves the
// order out of state 1/2 with a conditional update, so a repeated callback or
// a second click completes nothing twice. Callers outside this module normally
// use complete_paid_order; the Connection& forms are for callers that already
// hold such a transaction and have claimed the order with claim_order.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/json.h"

namespace orvane {

class Connection;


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

// Completes the order with this order number after its money arrived through
// a gateway or code-pay channel (and for free orders): claims it, applies the
// stock reservation rule, runs the completion of its type and commits; any
// failure rolls everything back and leaves the order payable.
// top_up_remark is the ledger remark of a top-up (type 2) credit.
CompletionResult complete_paid_order(const std::string& order_number, const std::string& top_up_remark = {});

// --- Building blocks, on the caller's connection inside its transaction ---

// Moves the order out of state 1/2 (to 3; the completion writes the final
// state). False when another payment got there first.
bool claim_order(Connection& conn, std::int64_t order_row_id);
// The same claim; returns the state it took the order from (1 or 2), or 0.
std::int64_t claim_payable_order(Connection& conn, std::int64_t order_row_id);

// The stock reservation rule: an order in state 1 of automatic-key goods
// lowers the goods' stock by its quantity; refused (false) when the stock is
// below it, with stock_left set. Orders already in state 2 count nothing.
bool reserve_order_stock(Connection& conn, const Json& order, std::int64_t& stock_left);

// Each returns false when the caller must roll back; message says why.
// On success the order record is updated and saved (final state, time_pay,
// keys, data, remarks).
bool deliver_goods_order(Connection& conn, Json& order, int& code, std::string& message,
                         AfterCommit* after_commit = nullptr);
bool deliver_residual_card_order(Connection& conn, Json& order, std::string& message);
bool deliver_grade_order(Connection& conn, Json& order, std::string& message);
bool credit_top_up(Connection& conn, Json& order, const std::string& remark, int& code, std::string& message);

// Runs the completion of the order's type (goods, residual card, grade,
// top-up). False → roll back.
bool complete_by_type(Connection& conn, Json& order, const std::string& top_up_remark, int& code,
                      std::string& message, AfterCommit* after_commit);

// The supplier's answer to a docking call: delivered only on a 2xx reply.
struct DockingAnswer {
  bool delivered = false;
  std::string body;  // the reply body, or why the call failed
};

// Calls the outside API of an API-docking goods with the buyer's fields
// filled into "<name>" places. An unknown api_type delivers nothing.
DockingAnswer call_docking_api(const std::string& api_type, const std::string& api_url, const std::string& api_data,
                               const std::string& buyer_parameters);
// The filling of call_docking_api: each "<name>" becomes the field's data,
// URL-encoded (json_body false) or JSON-escaped (json_body true).
std::string fill_docking_text(std::string text, const Json& buyer_parameters, bool json_body);

// Raises the user's grade to the highest cached grade whose spend threshold
// money_exp reaches; never lowers it. Returns the new grade id.
std::int64_t upgrade_grade_by_spend(Connection& conn, std::int64_t user_id, std::int64_t money_exp,
                                    std::int64_t grade);
// The grade a spend total earns (cached grade list, ascending ids).
std::int64_t grade_for_spend(const Json& grades, std::int64_t money_exp);

// next_full_hour(t): the start of the hour after t; t 0 means now.
std::int64_t next_full_hour(std::int64_t t);

}  // namespace orvane
