#pragma once
// Epay (MD5) sites: payment address, notification check, order query.
#include <cstdint>
#include <optional>
#include <string>

#include "payments/gateway.h"
#include "util/result.h"

namespace orvane {

class Database;
class ShopSettings;

// Every Epay site (a pay_e_app row) is a channel of its own.
// The Epay channel of pay_e_app row id (open or not); nothing when missing.
std::optional<EpayChannel> load_epay_channel(Database& db, std::int64_t id, bool open_only);

class EpayGateway : public Gateway {
 public:
  // Without db only the calls naming their channel work.
  explicit EpayGateway(const ShopSettings& settings, Database* db = nullptr) : settings_(settings), db_(db) {}

  // The submit.php address the buyer is sent to. Carries
  // param = the order number so a notification finds its order.
  std::string payment_url(const EpayChannel& channel, const PaymentRequest& request) const;

  // A notification (or a signed return visit): the sign checks out with the
  // channel's key, pid is the channel's, trade_status is TRADE_SUCCESS and
  // out_trade_no is the order's tag. The proof carries the order number
  // (param), money in cents and trade_no. Failure message says why (no secret).
  Result<PaymentProof> verify(const EpayChannel& channel, const GatewayFields& fields) const;

  // api.php?act=order over the channel's address: paid, unpaid or unknown.
  QueryAnswer query(const EpayChannel& channel, const std::string& order_number) const;

  bool serves(int pay_type) const override;
  std::string channel_code(int pay_type) const override;
  Result<GatewayStart> start(const PaymentRequest& request, int pay_type) const override;
  bool sent_by(const GatewayFields& fields) const override;
  // Tries the channel the order was sent to, then those with the same pid.
  Result<PaymentProof> verify(const GatewayFields& fields) const override;
  QueryAnswer query(const std::string& order_number, int pay_type) const override;

 private:
  const ShopSettings& settings_;
  Database* db_;
};

}  // namespace orvane
