#pragma once
// feiyun code-pay gateway: payment address and notification check. It offers
// no order query.
#include <string>

#include "payments/payment_proof.h"
#include "util/result.h"

namespace orvane {

class JsonStore;
class ShopSettings;

class FeiyunGateway {
 public:
  FeiyunGateway(const JsonStore& pay_conf, const ShopSettings& settings) : pay_conf_(pay_conf), settings_(settings) {}

  // feiyun_request: sub_channel 1 WeChat, 2 Alipay, 3 QQ (sent as type 4).
  std::string payment_url(const PaymentRequest& request, int sub_channel) const;

  // A notification (or signed return) to /api/order/jump3/…: sign =
  // md5(payId + param + type + price + reallyPrice + "feiyun_key") checks
  // out. Proof: param (order number), price in cents, payId as trade_no.
  Result<PaymentProof> verify(const GatewayFields& fields) const;

 private:
  const JsonStore& pay_conf_;
  const ShopSettings& settings_;
};

}  // namespace orvane
