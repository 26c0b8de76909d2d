#pragma once
// pay_order's outside channels: xunhupay, Alipay face-to-face, feiyun and
// Epay rows, and code-pay channels (pay_app rows and robot accounts).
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
class CodePay;

class ChannelPayments : public PaymentChannels {
 public:
  ChannelPayments(Database& db, const JsonStore& pay_conf, const XunhupayGateway& xunhupay,
                  const AlipayGateway& alipay, const FeiyunGateway& feiyun, const EpayGateway& epay, CodePay& code_pay)
      : db_(db), pay_conf_(pay_conf), xunhupay_(xunhupay), alipay_(alipay), feiyun_(feiyun), epay_(epay),
        code_pay_(code_pay) {}

  Result<Done> start(Json& order, int channel, const std::string& site) override;

 private:
  Result<Done> start_code_pay(Json& order, int channel);

  Database& db_;
  const JsonStore& pay_conf_;
  const XunhupayGateway& xunhupay_;
  const AlipayGateway& alipay_;
  const FeiyunGateway& feiyun_;
  const EpayGateway& epay_;
  CodePay& code_pay_;
};

// The Epay channel of pay_e_app row id (open or not); nothing when missing.
std::optional<EpayChannel> load_epay_channel(Database& db, std::int64_t id, bool open_only);

}  // namespace orvane
