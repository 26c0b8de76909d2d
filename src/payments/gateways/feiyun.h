#pragma once
// feiyun code-pay gateway: payment address and notification check. It offers
// no order query.
#include <string>

#include "payments/gateway.h"
#include "util/result.h"

namespace orvane {

class JsonStore;
class ShopSettings;

class FeiyunGateway : public Gateway {
 public:
  FeiyunGateway(const JsonStore& pay_conf, const ShopSettings& settings) : pay_conf_(pay_conf), settings_(settings) {}

  // The payment address: sub_channel 1 WeChat, 2 Alipay, 3 QQ (sent as type 4).
  // pay_id names this attempt at the gateway (payment_id makes one).
  std::string payment_url(const PaymentRequest& request, int sub_channel, const std::string& pay_id) const;
  // A payId of its own for every attempt: the order number and a random tail.
  static std::string payment_id(const std::string& order_number);

  // A notification (or signed return) to /api/order/jump3/…: sign =
  // md5(payId + param + type + price + reallyPrice + "feiyun_key") checks
  // out. Proof: param (order number), reallyPrice in cents (what was paid),
  // payId as trade_no; PayConf "feiyun_shortfall" (cents) is how much
  // below the price the gateway may lower an amount.
  Result<PaymentProof> verify(const GatewayFields& fields) const override;

  bool serves(int pay_type) const override;
  std::string channel_code(int) const override { return kChannelFeiyun; }
  Result<GatewayStart> start(const PaymentRequest& request, int pay_type) const override;
  bool sent_by(const GatewayFields& fields) const override;

 private:
  const JsonStore& pay_conf_;
  const ShopSettings& settings_;
};

}  // namespace orvane
