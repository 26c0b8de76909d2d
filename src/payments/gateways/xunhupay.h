#pragma once
// xunhupay: payment request, notification check, order query.
#include <string>

#include "payments/gateway.h"
#include "util/result.h"

namespace orvane {

class JsonStore;
class ShopSettings;

class XunhupayGateway : public Gateway {
 public:
  XunhupayGateway(const JsonStore& pay_conf, const ShopSettings& settings) : pay_conf_(pay_conf), settings_(settings) {}

  // Asks the gateway (PayConf "hpj_url" + /payment/do.html)
  // for the payment address; failure carries the gateway's answer text.
  Result<std::string> payment_url(const PaymentRequest& request) const;

  // A notification: hash checks out with "hpj_key", appid is ours, status OD,
  // trade_order_id is the tag of plugins (the order number). Proof: plugins,
  // total_fee in cents, transaction_id.
  Result<PaymentProof> verify(const GatewayFields& fields) const override;

  // /payment/query.html for the order's tag.
  QueryAnswer query(const std::string& order_number) const;

  bool serves(int pay_type) const override;
  std::string channel_code(int) const override { return kChannelXunhupay; }
  Result<GatewayStart> start(const PaymentRequest& request, int pay_type) const override;
  bool sent_by(const GatewayFields& fields) const override;
  QueryAnswer query(const std::string& order_number, int) const override { return query(order_number); }

 private:
  const JsonStore& pay_conf_;
  const ShopSettings& settings_;
};

}  // namespace orvane
