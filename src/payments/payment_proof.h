#pragma once
// What the gateways and the payment core hand each other.
#include <cstdint>
#include <map>
#include <string>

namespace orvane {

// Fields a gateway sent (query or form fields, decoded), by name.
using GatewayFields = std::map<std::string, std::string>;

// The field's value, "" when the gateway did not send it.
inline const std::string& field_of(const GatewayFields& fields, const std::string& name) {
  static const std::string kNone;
  auto it = fields.find(name);
  return it == fields.end() ? kNone : it->second;
}

// What every payment request is built from.
struct PaymentRequest {
  std::string site;          // "http://host[:port]" the buyer used; return and notify addresses start with it
  std::string order_number;  // orders.order_id
  std::string goods_name;
  std::int64_t cents = 0;    // the order's money
  std::int64_t time_out = 0; // the order's expiry
};

// A payment the gateway itself proved (a verified signature or a signed
// server-to-server answer). Amount and order are checked by the payment core.
// A payment is identified by (channel, trade_no).
struct PaymentProof {
  std::string order_number;
  std::int64_t cents = 0;   // what the payer really paid
  std::string trade_no;     // the gateway's transaction number ("" when it sends none)
  std::string channel;      // the gateway's channel code (gateway.h)
  // What the shop asked for this payment (0: the order's money). Code-pay
  // asks a unique amount at or above the price.
  std::int64_t asked_cents = 0;
  // How much below the asked amount still counts as the asked amount
  // (gateways that lower amounts to tell payments apart).
  std::int64_t shortfall_allowed = 0;
};

// An Epay channel (a pay_e_app row).
struct EpayChannel {
  std::int64_t id = 0;
  std::string name;
  std::string pid;   // merchant id
  std::string key;   // merchant secret: never shown, never logged
  std::string type;  // wxpay, alipay, qqpay …
  std::string url;   // the Epay site's base address
};

// What a server-to-server order query found.
struct QueryAnswer {
  enum class State { Paid, Unpaid, Unknown };
  State state = State::Unknown;  // Unknown: no answer, unreadable answer, or no query possible
  PaymentProof proof;            // filled when Paid
  std::string reason;            // why Unknown (never carries a secret)
};

}  // namespace orvane
