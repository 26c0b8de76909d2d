#pragma once
// The owner's tools for money: confirming a payment by hand, delivering
// again, settling unmatched payments. Each effective action writes one line
// in the admin action log (admin_action), in the same transaction.
#include <cstdint>
#include <string>

#include "storage/list_query.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class DeliveryMailer;
class ProvenPayments;

class MoneyAdmin {
 public:
  MoneyAdmin(Database& db, ProvenPayments& proven, const DeliveryMailer* mailer = nullptr)
      : db_(db), proven_(proven), mailer_(mailer) {}

  // An unpaid, paying or closed order paid in a way no gateway told the shop:
  // completed once through the same completion as a gateway proof, as a
  // payment of pay_type's channel (0: the order's) with trade_no, so the
  // gateway's own later proof of it completes and credits nothing.
  Result<Done> confirm_paid(const std::string& operator_name, const std::string& order_number, std::int64_t pay_type,
                            const std::string& trade_no);
  // A delivered order: its keys again and its mail sent again. An order
  // waiting for a hand (manual delivery, docking left for review): delivered
  // now with content.
  Result<Json> redeliver(const std::string& operator_name, const std::string& order_number,
                         const std::string& content);
  // An unmatched payment (waiting) completes the order (once; its amount
  // must cover the order's money) or is credited to a user's balance (one
  // ledger row); either settles it with the operator.
  Result<Done> attach_unmatched(const std::string& operator_name, std::int64_t unmatched_id,
                                const std::string& order_number);
  Result<Done> credit_unmatched(const std::string& operator_name, std::int64_t unmatched_id, std::int64_t user_id);

  // The action log, newest first; target filters one order (or "").
  Result<Json> actions(const Page& page, const std::string& target);

 private:
  Database& db_;
  ProvenPayments& proven_;
  const DeliveryMailer* mailer_;
};

// States of unmatched_payment rows.
enum UnmatchedStatus : int { kUnmatchedWaiting = 0, kUnmatchedCredited = 1, kUnmatchedAttached = 2 };

}  // namespace orvane
