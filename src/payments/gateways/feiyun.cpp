#include "payments/gateways/feiyun.h"

#include "payments/gateway_settings.h"
#include "payments/gateway_sign.h"
#include "payments/money_text.h"
#include "storage/json_store.h"
#include "storage/shop_settings.h"
#include "util/clock.h"
#include "util/digest.h"
#include "util/text.h"

namespace orvane {

std::string FeiyunGateway::payment_url(const PaymentRequest& request, int sub_channel) const {
  static constexpr const char* kSuffix[] = {"02", "03", "04"};
  const int index = sub_channel >= 1 && sub_channel <= 3 ? sub_channel - 1 : 0;
  const std::string mid = pay_conf_.text("feiyun_id");
  const std::string pay_id = unix_time_text(false);
  const std::string type = std::to_string(sub_channel == 3 ? 4 : index + 1);
  const std::string price = gateway_amount(request.cents);
  const std::string back = request.site + "/api/order/jump3/" + request.order_number +
                           order_tag(request.order_number, settings_.text("kelpay_key")) + kSuffix[index];
  const std::string sign = md5_hex(mid + pay_id + request.order_number + type + price + pay_conf_.text("feiyun_key"));
  // Values are encoded in the address; the signature covers them raw.
  return pay_setting(pay_conf_, "feiyun_url") + "/createOrder?mid=" + url_encode(mid) + "&payId=" + pay_id +
         "&param=" + url_encode(request.order_number) + "&type=" + type + "&price=" + price +
         "&isHtml=1&returnUrl=" + url_encode(back) + "&notifyUrl=" + url_encode(back) + "&sign=" + sign;
}

Result<PaymentProof> FeiyunGateway::verify(const GatewayFields& fields) const {
  const auto field = [&](const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  };
  // With no key anybody could compute the signature.
  const std::string key = pay_conf_.text("feiyun_key");
  if (key.empty()) return fail(kInternal, "未设置飞云密钥，无法验证通知");
  const std::string pay_id = field("payId");
  const std::string order_number = field("param");
  const std::string price = field("price");
  const std::string really_price = field("reallyPrice");
  const std::string expected = md5_hex(pay_id + order_number + field("type") + price + really_price + key);
  if (!digest_equals(expected, field("sign"))) return fail(kInternal, "签名校验失败");
  if (order_number.empty() || pay_id.empty()) return fail(kInternal, "缺少订单号");
  const std::optional<std::int64_t> cents = parse_yuan_cents(price);
  const std::optional<std::int64_t> paid = parse_yuan_cents(really_price);
  if (!cents || !paid || *paid <= 0) return fail(kInternal, "金额无效");
  return PaymentProof{order_number, *cents, pay_id};
}

}  // namespace orvane
