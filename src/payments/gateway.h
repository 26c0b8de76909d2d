#pragma once
// What every outside payment channel offers the payment core: starting a
// payment, checking a notification, asking about an order, and the code
// that scopes its transaction numbers.
#include <cstdint>
#include <string>

#include "payments/payment_proof.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

// What a started payment leaves on the order and tells the buyer.
struct GatewayStart {
  std::string pay_name;       // the channel's name shown on the order
  Json data = Json::object(); // payment address or QR data
  std::int64_t time_out = 0;  // the order's expiry at least this (0: keep the order's)
};

class Gateway {
 public:
  virtual ~Gateway() = default;

  // Whether orders.pay_type values of this kind go through this gateway.
  virtual bool serves(int pay_type) const = 0;
  // The channel of pay_type: a transaction number counts once per channel.
  virtual std::string channel_code(int pay_type) const = 0;
  virtual Result<GatewayStart> start(const PaymentRequest& request, int pay_type) const = 0;
  // Whether a notification's fields are of this gateway's kind.
  virtual bool sent_by(const GatewayFields& fields) const = 0;
  // A notification proven by the gateway's secret; the proof names its channel.
  virtual Result<PaymentProof> verify(const GatewayFields& fields) const = 0;
  // A server-to-server question; Unknown for gateways that offer none.
  virtual QueryAnswer query(const std::string& order_number, int pay_type) const;
};

inline QueryAnswer Gateway::query(const std::string&, int) const {
  QueryAnswer answer;
  answer.reason = "此支付方式不支持查询";
  return answer;
}

// A member of a gateway's JSON answer as text (numbers and texts alike), ""
// when absent or when object is not an object.
std::string member_text(const Json& object, const char* name);

// An answer that proves nothing, with why.
QueryAnswer unknown_answer(std::string reason);

// Channel codes of the gateways, as stored before a transaction number.
inline constexpr const char* kChannelXunhupay = "xunhupay";
inline constexpr const char* kChannelAlipay = "alipay";
inline constexpr const char* kChannelFeiyun = "feiyun";
inline constexpr const char* kChannelCodePay = "codepay";
std::string epay_channel_code(std::int64_t epay_id);
// The channel code of an order's pay_type ("" for balance and unknown codes).
std::string channel_code_of_pay_type(std::int64_t pay_type);

}  // namespace orvane
