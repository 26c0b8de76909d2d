#pragma once
// pay_order's outside channels: xunhupay, Alipay face-to-face, feiyun and
// Epay rows (code-pay channels are refused until they are offered).
#include <string>

#include <cstdint>
#include <optional>

#include "orders/payment_channels.h"
#include "payments/payment_proof.h"

namespace orvane {

class Database;
class JsonStore;
class ShopSettings;
class XunhupayGateway;
class AlipayGateway;
class FeiyunGateway;
class EpayGateway;

class ChannelPayments : public PaymentChannels {
 public:
  ChannelPayments(Database& db, const JsonStore& pay_conf, const XunhupayGateway& xunhupay,
                  const AlipayGateway& alipay, const FeiyunGateway& feiyun, const EpayGateway& epay)
      : db_(db), pay_conf_(pay_conf), xunhupay_(xunhupay), alipay_(alipay), feiyun_(feiyun), epay_(epay) {}

  Result<Done> start(Json& order, int channel, const std::string& site) override;

 private:
  Database& db_;
  const JsonStore& pay_conf_;
  const XunhupayGateway& xunhupay_;
  const AlipayGateway& alipay_;
  const FeiyunGateway& feiyun_;
  const EpayGateway& epay_;
};

// The Epay channel of pay_e_app row id (open or not); nothing when missing.
std::optional<EpayChannel> load_epay_channel(Database& db, std::int64_t id, bool open_only);

}  // namespace orvane
