#pragma once
// Alipay face-to-face: precreate (QR), app deep link, notification check,
// trade query.
#include <string>

#include "payments/gateway.h"
#include "util/result.h"

namespace orvane {

class JsonStore;
class ShopSettings;

// The Alipay app's start link carrying the QR content.
std::string alipay_app_link(const std::string& qr_content);

class AlipayGateway : public Gateway {
 public:
  AlipayGateway(const JsonStore& pay_conf, const ShopSettings& settings) : pay_conf_(pay_conf), settings_(settings) {}

  // The precreate call to PayConf "zfb_url" + /gateway.do, signed RSA2 with
  // "zfb_private_key": the QR content, or failure with sub_msg.
  Result<std::string> precreate(const PaymentRequest& request) const;

  // A notification (form fields only, not the ?i= of the notify address):
  // sign verifies with "zfb_public_key" (RSA2 over the canonical fields
  // without sign and sign_type), app_id is ours, trade_status
  // TRADE_SUCCESS or TRADE_FINISHED. Proof: out_trade_no, total_amount,
  // trade_no.
  Result<PaymentProof> verify(const GatewayFields& fields) const override;

  // alipay.trade.query for the order number; ACQ.TRADE_NOT_EXIST is Unpaid.
  QueryAnswer query(const std::string& order_number) const;

  bool serves(int pay_type) const override;
  std::string channel_code(int) const override { return kChannelAlipay; }
  // The QR's page on this shop, the app link, and at least four minutes to scan.
  Result<GatewayStart> start(const PaymentRequest& request, int pay_type) const override;
  // Alipay posts to its own route, never to the shared ones.
  bool sent_by(const GatewayFields&) const override { return false; }
  QueryAnswer query(const std::string& order_number, int) const override { return query(order_number); }

 private:
  const JsonStore& pay_conf_;
  const ShopSettings& settings_;
};

}  // namespace orvane
