#pragma once
// xunhupay: payment request, notification check, order query.
#include <string>

#include "payments/payment_proof.h"
#include "util/result.h"

namespace orvane {

class JsonStore;
class ShopSettings;

class XunhupayGateway {
 public:
  XunhupayGateway(const JsonStore& pay_conf, const ShopSettings& settings) : pay_conf_(pay_conf), settings_(settings) {}

  // xunhupay_request: asks the gateway (PayConf "hpj_url" + /payment/do.html)
  // for the payment address; failure carries the gateway's answer text.
  Result<std::string> payment_url(const PaymentRequest& request) const;

  // A notification: hash checks out with "hpj_key", appid is ours, status OD,
  // trade_order_id is the tag of plugins (the order number). Proof: plugins,
  // total_fee in cents, transaction_id.
  Result<PaymentProof> verify(const GatewayFields& fields) const;

  // /payment/query.html for the order's tag.
  QueryAnswer query(const std::string& order_number) const;

 private:
  const JsonStore& pay_conf_;
  const ShopSettings& settings_;
};

}  // namespace orvane
