#pragma once
// Where every proven payment ends: exactly once, and never dropped.
#include <cstdint>
#include <string>

#include "orders/fulfilment.h"
#include "payments/payment_proof.h"
#include "storage/list_query.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class Fulfilment;
class Connection;

struct ProofOutcome {
  enum class Kind {
    Completed,          // the order was paid and completed now
    AlreadyDone,        // this payment (transaction number) was handled before
    CreditedToBalance,  // the order could not take it; the buyer's balance got the money
    KeptUnmatched,      // kept as an unmatched payment for the administrator
    Failed,             // nothing written (database trouble): the gateway should retry
  };
  Kind kind = Kind::Failed;
  Json order;           // the order row as it ended, when it exists
  int code = 0;         // completion code (0, or 2000 with message)
  std::string message;  // delivery message or why the payment could not complete its order
  bool changed = false;  // the write job must commit (also an AlreadyDone that joined a trade number)

  // The gateway may stop sending this notification.
  bool settled() const { return kind != Kind::Failed; }
};

// The key that makes one payment count once: the channel with the gateway's
// transaction number, or, for a gateway that sends none, with the order and
// amount.
std::string payment_key(const PaymentProof& proof);
// The paid amount is what the shop asked for this payment (within the
// shortfall the channel allows), and what was asked is not below the price.
bool amount_as_asked(const PaymentProof& proof, std::int64_t order_money);

class ProvenPayments {
 public:
  ProvenPayments(Database& db, Fulfilment& fulfilment) : db_(db), fulfilment_(fulfilment) {}

  // A payment the gateway proved, for the order it names. The order
  // completes when it awaits payment (even past its expiry) and the amount is
  // its money, storing the transaction number; a transaction number seen
  // before completes nothing. When the order cannot take the money (gone,
  // already paid, stock gone, other amount) a registered buyer is credited
  // (ledger row) and anything else waits in unmatched_payment.
  // top_up_remark is the ledger remark of a top-up (empty: the order's
  // channel name).
  ProofOutcome apply(const PaymentProof& proof, const std::string& top_up_remark);
  // The same inside the caller's write job on conn, so the caller's own
  // changes commit or roll back with it. Keep the job's changes only when the
  // outcome is changed; after_commit is run by the
  // caller once committed, then log_unsettled.
  ProofOutcome apply_on(Connection& conn, const PaymentProof& proof, const std::string& top_up_remark,
                        AfterCommit& after_commit);
  static void log_unsettled(const PaymentProof& proof, const ProofOutcome& outcome);

  // The administrator's list of proven payments that did not complete
  // their order, newest first (status 0 waiting, 1 credited to the buyer).
  Result<Json> unmatched(const Page& page);

 private:
  Database& db_;
  Fulfilment& fulfilment_;
};

}  // namespace orvane
