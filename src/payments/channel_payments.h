#pragma once
// pay_order's outside channels: xunhupay, Alipay face-to-face, feiyun and
// Epay rows, and code-pay channels (pay_app rows and robot accounts).
#include <string>
#include <vector>

#include "orders/payment_channels.h"
#include "payments/gateway.h"

namespace orvane {

class Database;
class CodePay;

// The outside gateways in the order they are asked about a notification.
using Gateways = std::vector<const Gateway*>;

// The gateway serving pay_type, or null.
const Gateway* gateway_for(const Gateways& gateways, std::int64_t pay_type);

class ChannelPayments : public PaymentChannels {
 public:
  ChannelPayments(Database& db, Gateways gateways, CodePay& code_pay)
      : db_(db), gateways_(std::move(gateways)), code_pay_(code_pay) {}

  Result<Done> start(Json& order, int channel, const std::string& site) override;

 private:
  Result<Done> start_code_pay(Json& order, int channel);

  Database& db_;
  Gateways gateways_;
  CodePay& code_pay_;
};

}  // namespace orvane
