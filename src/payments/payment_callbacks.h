#pragma once
// What the gateways and the payer's browser call back: notifications prove a
// payment; return visits only show or redirect, after asking the gateway
// server-to-server when it can be asked.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "payments/channel_payments.h"
#include "payments/payment_proof.h"
#include "payments/proven_payments.h"
#include "util/result.h"

namespace orvane {

class Database;
class Fulfilment;
class JsonStore;
class ShopSettings;
class ProvenPayments;

// How a callback route answers.
struct CallbackAnswer {
  enum class Kind {
    Reply,     // a JSON reply: code and message
    Text,      // a plain text body (the gateway's acknowledgement)
    Redirect,  // a redirect to location; text is its body (a gateway reading
               // the body of a signed return sees its acknowledgement)
  };
  Kind kind = Kind::Reply;
  int code = 0;
  std::string message;
  std::string text;
  std::string location;
};

class PaymentCallbacks {
 public:
  PaymentCallbacks(Database& db, const ShopSettings& settings, const Fulfilment& fulfilment, ProvenPayments& proven,
                   Gateways gateways)
      : db_(db), settings_(settings), fulfilment_(fulfilment), proven_(proven), gateways_(std::move(gateways)) {}

  // /api/order/Eres: xunhupay (form POST with hash) and Epay (GET with sign)
  // notifications.
  CallbackAnswer notification(const GatewayFields& fields);
  // /api/order/jump/:order_id: the Epay return visit.
  CallbackAnswer epay_return(const std::string& order_number, const GatewayFields& fields);
  // /api/order/jump3/:order_id: xunhupay return, feiyun return and notification.
  CallbackAnswer jump3(const std::string& path_value, const GatewayFields& fields);
  // /api/order/zfb-dmf: i from the notify address, the notification's form fields.
  CallbackAnswer alipay_notification(const std::string& i, const GatewayFields& form_fields);
  // /api/order/res: a peer's code-pay record of a code-pay order was paid;
  // sign is the order's order_callback_sign.
  CallbackAnswer code_pay_result(const std::string& order_number, const std::string& sign);
  // /api/order/ok
  bool is_paid(const std::string& order_number);

  // Asks the gateway of an order in state 2 whether it was paid and
  // completes it on a proven yes (return visits and the minute poll).
  // True when the order is paid now.
  bool confirm_by_query(const std::string& order_number);
  // Paid, Unpaid (code-pay: nobody to ask) or Unknown (no answer).
  QueryAnswer::State ask_gateway(const std::string& order_number);
  // An expired order in state 2: asked one last time; completes when paid,
  // else moves to closed (stock back, buyer kept). An unknown answer closes
  // it only when give_up_unknown. True when it was closed.
  bool close_after_last_query(const std::string& order_number, bool give_up_unknown);

  // A return visit asks the gateway about one order at most this often; in
  // between its answer stands (a paid order has left state 2 by then).
  static constexpr std::int64_t kVisitQuerySeconds = 10;

 private:
  CallbackAnswer tag_refused() const;
  bool tag_matches(const std::string& order_number, const std::string& tag) const;
  // The first gateway that recognises the fields checks them; null when none does.
  const Gateway* sender_of(const GatewayFields& fields) const;
  ProofOutcome settle(const Result<PaymentProof>& proof, const char* gateway);
  CallbackAnswer visit_answer(const std::string& order_number, const std::string& tag,
                              const std::string& acknowledgement);
  bool visit_query_due(const std::string& order_number);

  Database& db_;
  const ShopSettings& settings_;
  const Fulfilment& fulfilment_;
  ProvenPayments& proven_;
  Gateways gateways_;
  std::mutex visit_mutex_;
  std::unordered_map<std::string, std::int64_t> visit_queried_at_;  // order number → time of its last visit query
};

}  // namespace orvane
