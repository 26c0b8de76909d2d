#pragma once
// Epay (MD5) sites: payment address, notification check, order query.
#include <string>

#include "payments/payment_proof.h"
#include "util/result.h"

namespace orvane {

class ShopSettings;

class EpayGateway {
 public:
  explicit EpayGateway(const ShopSettings& settings) : settings_(settings) {}

  // epay_request: the submit.php address the buyer is sent to. Carries
  // param = the order number so a notification finds its order.
  std::string payment_url(const EpayChannel& channel, const PaymentRequest& request) const;

  // A notification (or a signed return visit): the sign checks out with the
  // channel's key, pid is the channel's, trade_status is TRADE_SUCCESS and
  // out_trade_no is the order's tag. The proof carries the order number
  // (param), money in cents and trade_no. Failure message says why (no secret).
  Result<PaymentProof> verify(const EpayChannel& channel, const GatewayFields& fields) const;

  // api.php?act=order over the channel's address: paid, unpaid or unknown.
  QueryAnswer query(const EpayChannel& channel, const std::string& order_number) const;

 private:
  const ShopSettings& settings_;
};

}  // namespace orvane
