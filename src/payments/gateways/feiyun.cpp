/*
 * Builds the signed address a buyer is sent to and turns the gateway's notification back into a
 * payment proof, with no network call of its own. start checks the switch and the gateway address,
 * makes a payId and has payment_url sign the request with the configured key. verify rebuilds the
 * digest from the received fields with the same key and only then reads the amounts. The key is
 * read from pay_conf_ on each call, so a changed key also applies to notifications of payments
 * already begun.
 */
#include "payments/gateways/feiyun.h"

#include <algorithm>

#include "payments/gateway_settings.h"
#include "payments/gateway_sign.h"
#include "payments/money_text.h"
#include "storage/json_store.h"
#include "storage/shop_settings.h"
#include "storage/statuses.h"
#include "util/digest.h"
#include "util/escaping.h"
#include "util/random_text.h"

namespace orvane {

std::string FeiyunGateway::payment_id(const std::string& order_number) {
  return order_number + random_upper_alnum(8);
}

std::string FeiyunGateway::payment_url(const PaymentRequest& request, int sub_channel, const std::string& pay_id) const {
  static constexpr const char* kSuffix[] = {"02", "03", "04"};
  // A sub_channel outside 1 to 3 is treated as 1. Sub-channel 2 gives index 1, type "2" and suffix
  // "03"; sub-channel 3 gives index 2, suffix "04" and the special type "4".
  const int index = sub_channel >= 1 && sub_channel <= 3 ? sub_channel - 1 : 0;
  const std::string mid = pay_conf_.text("feiyun_id");
  const std::string type = std::to_string(sub_channel == 3 ? 4 : index + 1);
  const std::string price = gateway_amount(request.cents);
  // The callback handler cuts this path by fixed lengths, so the order number, the tag and the
  // suffix must stay in this order with nothing between them.
  const std::string back = request.site + "/api/order/jump3/" + request.order_number +
                           shop_order_tag(settings_, request.order_number) + kSuffix[index];
  const std::string sign = md5_hex(mid + pay_id + request.order_number + type + price + pay_conf_.text("feiyun_key"));
  // Values are encoded in the address; the signature covers them raw.
  return pay_setting(pay_conf_, "feiyun_url") + "/createOrder?mid=" + url_encode(mid) + "&payId=" + url_encode(pay_id) +
         "&param=" + url_encode(request.order_number) + "&type=" + type + "&price=" + price +
         "&isHtml=1&returnUrl=" + url_encode(back) + "&notifyUrl=" + url_encode(back) + "&sign=" + sign;
}

Result<PaymentProof> FeiyunGateway::verify(const GatewayFields& fields) const {
  // With no key anybody could compute the signature.
  const std::string key = pay_conf_.text("feiyun_key");
  if (key.empty()) return fail(kInternal, "未设置飞云密钥，无法验证通知");
  const std::string& pay_id = field_of(fields, "payId");
  const std::string& order_number = field_of(fields, "param");
  const std::string& price = field_of(fields, "price");
  const std::string& really_price = field_of(fields, "reallyPrice");
  // The digest covers the texts as received, so it must be built before any amount is parsed:
  // "1.0" and "1.00" are the same money but give different digests.
  const std::string expected = md5_hex(pay_id + order_number + field_of(fields, "type") + price + really_price + key);
  if (!digest_equals(expected, field_of(fields, "sign"))) return fail(kInternal, "签名校验失败");
  if (order_number.empty() || pay_id.empty()) return fail(kInternal, "缺少订单号");
  const std::optional<std::int64_t> asked = parse_yuan_cents(price);
  // An empty reallyPrice means the gateway did not lower the price.
  const std::optional<std::int64_t> paid = really_price.empty() ? asked : parse_yuan_cents(really_price);
  if (!asked || !paid || *paid <= 0) return fail(kInternal, "金额无效");
  PaymentProof proof{order_number, *paid, pay_id, kChannelFeiyun};
  // A negative setting counts as 0, so it cannot demand more than the price.
  proof.shortfall_allowed = std::max<std::int64_t>(0, pay_conf_.integer("feiyun_shortfall"));
  return proof;
}

bool FeiyunGateway::serves(int pay_type) const { return pay_type >= kPayFeiyunWeChat && pay_type <= kPayFeiyunQQ; }

// Looks at which fields are filled, not at the signature; verify still has to accept them.
bool FeiyunGateway::sent_by(const GatewayFields& fields) const {
  return !field_of(fields, "sign").empty() && !field_of(fields, "payId").empty();
}

Result<GatewayStart> FeiyunGateway::start(const PaymentRequest& request, int pay_type) const {
  static constexpr const char* kSwitches[] = {"feiyun_wx_open", "feiyun_zfb_open", "feiyun_qq_open"};
  static constexpr const char* kNames[] = {"feiyun_wx_name", "feiyun_zfb_name", "feiyun_qq_name"};
  static constexpr const char* kClosed[] = {"飞云码支付（微信）未开启", "飞云码支付（支付宝）未开启",
                                            "飞云码支付（QQ）未开启"};
  // Pay types 4, 5 and 6 become sub-channels 1, 2 and 3. Other values would index outside the
  // three tables, so serves must have accepted pay_type first.
  const int sub_channel = pay_type - 3;
  if (!pay_conf_.boolean(kSwitches[sub_channel - 1])) return fail(kInvalid, kClosed[sub_channel - 1]);
  if (pay_setting(pay_conf_, "feiyun_url").empty()) return fail(kInvalid, "飞云码支付地址未设置，请联系管理员");
  // The order keeps its own expiry: the buyer has the time left to pay.
  return GatewayStart{pay_conf_.text(kNames[sub_channel - 1]),
                      Json{{"url", payment_url(request, sub_channel, payment_id(request.order_number))}}, 0};
}

}  // namespace orvane
