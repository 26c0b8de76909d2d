#include "payments/gateways/epay.h"

#include "integrations/http_client.h"
#include "payments/gateway_sign.h"
#include "payments/money_text.h"
#include "storage/json_store.h"
#include "storage/shop_settings.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/text.h"

namespace orvane {

namespace {

constexpr long kQueryTimeoutSeconds = 10;

// The Epay sign: MD5 of the canonical text of the raw values with the key
// appended. Signing the fields rather than a joined text keeps a goods name
// holding "&" or "=" signed as the gateway reads it back.
std::string epay_sign(const GatewayFields& fields, std::string_view key) {
  return md5_hex(canonical_fields(fields, {"sign", "sign_type"}) + std::string(key));
}

// The script under the channel's base address, with exactly one "/" between.
std::string script_url(std::string_view base, std::string_view script) {
  std::string url(base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/" + std::string(script);
}

// key=value&… in key order with the values URL-encoded, so a name holding
// "&", "=", "#" or blanks cannot break the address.
std::string encoded_query(const GatewayFields& fields) {
  std::string text;
  for (const auto& [key, value] : fields) {
    if (!text.empty()) text += '&';
    text += key + "=" + url_encode(value);
  }
  return text;
}

// The query carries the merchant key in its address: only over HTTPS, or to
// this machine where it never crosses a network.
bool key_may_travel_to(std::string_view url) {
  if (starts_with(to_lower(url), "https://")) return true;
  for (std::string_view local : {"http://127.0.0.1", "http://localhost"}) {
    if (!starts_with(url, local)) continue;
    const std::string_view rest = url.substr(local.size());
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
  }
  return false;
}

QueryAnswer unknown(std::string reason) {
  QueryAnswer answer;
  answer.reason = std::move(reason);
  return answer;
}

// A member of the answer as text (numbers and texts alike), "" when absent.
std::string member_text(const Json& answer, const char* name) {
  auto it = answer.find(name);
  return it == answer.end() ? std::string() : json_text(*it);
}

}  // namespace

std::string EpayGateway::payment_url(const EpayChannel& channel, const PaymentRequest& request) const {
  const GatewayFields fields{
      {"pid", channel.pid},
      {"type", channel.type},
      {"out_trade_no", order_tag(request.order_number, settings_.text("kelpay_key"))},
      {"notify_url", request.site + "/api/order/Eres"},
      {"return_url", request.site + "/api/order/jump/" + request.order_number},
      {"name", request.goods_name},
      {"money", gateway_amount(request.cents)},
      {"sitename", settings_.text("title")},
      {"param", request.order_number},
  };
  return script_url(channel.url, "submit.php") + "?" + encoded_query(fields) +
         "&sign=" + epay_sign(fields, channel.key) + "&sign_type=MD5";
}

Result<PaymentProof> EpayGateway::verify(const EpayChannel& channel, const GatewayFields& fields) const {
  // Without a key anyone could sign.
  if (channel.key.empty()) return fail(kInternal, "易支付通道未设置密钥");
  if (!digest_equals(field_of(fields, "sign"), epay_sign(fields, channel.key))) return fail(kInternal, "签名校验失败");
  if (field_of(fields, "pid") != channel.pid) return fail(kInternal, "商户号不符");
  if (field_of(fields, "trade_status") != "TRADE_SUCCESS") return fail(kInternal, "交易未成功");
  const std::string& number = field_of(fields, "param");
  if (number.empty() || !digest_equals(field_of(fields, "out_trade_no"), order_tag(number, settings_.text("kelpay_key"))))
    return fail(kInternal, "订单校验失败");
  const auto cents = parse_yuan_cents(field_of(fields, "money"));
  if (!cents) return fail(kInternal, "金额无效");
  return PaymentProof{number, *cents, field_of(fields, "trade_no")};
}

QueryAnswer EpayGateway::query(const EpayChannel& channel, const std::string& order_number) const {
  if (channel.key.empty()) return unknown("易支付通道未设置密钥");
  if (!key_may_travel_to(channel.url)) return unknown("易支付通道不是 HTTPS 地址，不发送查询");
  const std::string tag = order_tag(order_number, settings_.text("kelpay_key"));
  // Holds the key: never logged, never part of a reason.
  const std::string url = script_url(channel.url, "api.php") + "?act=order&pid=" + url_encode(channel.pid) +
                          "&key=" + url_encode(channel.key) + "&out_trade_no=" + tag;
  HttpRequestOptions options;
  options.timeout_seconds = kQueryTimeoutSeconds;
  const HttpResult reply = http_request(url, options);
  if (!reply.ok || reply.status != 200) return unknown("易支付查询无应答");
  const Json answer = Json::parse(reply.body, nullptr, false);
  if (!answer.is_object()) return unknown("易支付查询应答无法读取");
  if (member_text(answer, "code") != "1") return unknown("易支付查询被拒绝");
  // An answer about another order or merchant proves nothing about ours.
  const std::string answered_tag = member_text(answer, "out_trade_no");
  const std::string answered_pid = member_text(answer, "pid");
  if ((!answered_tag.empty() && !digest_equals(answered_tag, tag)) ||
      (!answered_pid.empty() && answered_pid != channel.pid))
    return unknown("易支付查询应答不属于此订单");
  if (member_text(answer, "status") != "1") return QueryAnswer{QueryAnswer::State::Unpaid, {}, ""};
  const auto cents = parse_yuan_cents(member_text(answer, "money"));
  if (!cents) return unknown("易支付查询金额无效");
  return QueryAnswer{QueryAnswer::State::Paid, PaymentProof{order_number, *cents, member_text(answer, "trade_no")}, ""};
}

}  // namespace orvane
