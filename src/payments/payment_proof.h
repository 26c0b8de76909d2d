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
};

// A payment the gateway itself proved (a verified signature or a signed
// server-to-server answer). Amount and order are checked by the payment core.
struct PaymentProof {
  std::string order_number;
  std::int64_t cents = 0;   // the amount the gateway says was paid
  std::string trade_no;     // the gateway's transaction number ("" when it sends none)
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
