/*
 * Asks the gateway over HTTP for a payment address, checks its notifications and asks it about
 * single orders. Requests and checks share one hash over the sorted fields plus the secret, so a
 * change to xunhupay_hash affects both directions. The order travels twice, as its tag in
 * trade_order_id and as its plain number in plugins, and verify accepts a notification only when
 * the two belong together. Query results keep "not paid" apart from "could not tell", because
 * callers may close an order on the first.
 */
#include "payments/gateways/xunhupay.h"

#include "integrations/http_client.h"
#include "payments/gateway_settings.h"
#include "payments/gateway_sign.h"
#include "payments/gateways/xunhupay_text.h"
#include "payments/money_text.h"
#include "storage/json_store.h"
#include "storage/statuses.h"
#include "storage/shop_settings.h"
#include "util/clock.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/random_text.h"
#include "util/escaping.h"

namespace orvane {

namespace {

// start waits for this request before it can answer, so this bounds how long one payment attempt
// can hang on the gateway.
constexpr long kCreateTimeoutSeconds = 15;
constexpr long kQueryTimeoutSeconds = 10;

// The top-level members of a JSON answer as fields (numbers as text), for
// checking the answer's hash.
GatewayFields answer_fields(const Json& answer) {
  GatewayFields fields;
  // Nested objects and arrays are left out because they have no single text to put into the hash.
  for (const auto& [key, value] : answer.items())
    if (!value.is_object() && !value.is_array()) fields[key] = json_text(value);
  return fields;
}

}  // namespace

GatewayFields xunhupay_create_fields(const PaymentRequest& request, std::string_view appid, std::string_view tag,
                                     std::string_view time, std::string_view nonce) {
  // The clock and the nonce come in as arguments, so equal arguments give equal fields and a
  // predictable hash. The tag in return_url directly follows the order number because the callback
  // handler splits them by length.
  return GatewayFields{
      {"version", "1.1"},
      {"appid", std::string(appid)},
      {"trade_order_id", std::string(tag)},
      {"total_fee", gateway_amount(request.cents)},
      {"title", request.goods_name},
      {"time", std::string(time)},
      {"notify_url", request.site + "/api/order/Eres"},
      {"return_url", request.site + "/api/order/jump3/" + request.order_number + std::string(tag) + "01"},
      {"plugins", request.order_number},
      {"nonce_str", std::string(nonce)},
  };
}

// Signing the fields rather than a joined text keeps a title holding "&" or
// "=" signed as the gateway reads it back.
std::string xunhupay_hash(const GatewayFields& fields, std::string_view secret) {
  // "hash" is left out of the signed text, so received fields can be passed in whole, with the
  // hash they carry.
  return md5_hex(canonical_fields(fields, {"hash"}) + std::string(secret));
}

// Values URL-encoded, so a title holding "&", "=", "#" or blanks cannot
// break the request.
std::string xunhupay_signed_query(const GatewayFields& fields, std::string_view secret) {
  std::string text;
  for (const auto& [key, value] : fields) {
    // A hash already among the fields is dropped, since a fresh one is appended at the end and the
    // parameter must not appear twice.
    if (key == "hash") continue;
    if (!text.empty()) text += '&';
    text += key + "=" + url_encode(value);
  }
  // The hash is computed from the raw fields, not from the encoded text built above. A title "A&B"
  // is sent as "A%26B" but signed as "A&B".
  return text + "&hash=" + xunhupay_hash(fields, secret);
}

Result<std::string> XunhupayGateway::payment_url(const PaymentRequest& request) const {
  // Time and nonce are made anew for every call, so two attempts for the same order send different
  // hashes.
  const GatewayFields fields = xunhupay_create_fields(request, pay_setting(pay_conf_, "hpj_appid"),
                                                      shop_order_tag(settings_, request.order_number),
                                                      unix_time_text(true), random_letters(32, 2));
  const std::string secret = pay_setting(pay_conf_, "hpj_key");
  const std::string url =
      pay_setting(pay_conf_, "hpj_url") + "/payment/do.html?" + xunhupay_signed_query(fields, secret);
  HttpRequestOptions options;
  options.timeout_seconds = kCreateTimeoutSeconds;
  const HttpResult reply = http_request(url, options);
  // Just a failed transfer is caught here; the HTTP status is not looked at, and an error page is
  // refused below because its body is no JSON object.
  if (!reply.ok) return fail(kInvalid, "网关无应答");
  // With exceptions switched off, unreadable text yields a discarded value, which fails the
  // is_object test instead of throwing.
  const Json answer = Json::parse(reply.body, nullptr, false);
  if (!answer.is_object()) return fail(kInvalid, reply.body);
  // A signed answer must be ours: a forged one could send the buyer elsewhere.
  const std::string hash = member_text(answer, "hash");
  if (!hash.empty() && !digest_equals(hash, xunhupay_hash(answer_fields(answer), secret)))
    return fail(kInvalid, "网关应答签名错误");
  const std::string payment_address = member_text(answer, "url");
  // An answer without an address is a refusal, and its whole body becomes the failure message,
  // which start puts behind its own prefix.
  if (payment_address.empty()) return fail(kInvalid, reply.body);
  return payment_address;
}

Result<PaymentProof> XunhupayGateway::verify(const GatewayFields& fields) const {
  const std::string secret = pay_setting(pay_conf_, "hpj_key");
  // Without a secret anyone could sign.
  if (secret.empty()) return fail(kInternal, "虎皮椒未设置密钥");
  // The hash comes first, so the checks below work on fields signed with the shop's secret.
  if (!digest_equals(field_of(fields, "hash"), xunhupay_hash(fields, secret))) return fail(kInternal, "签名校验失败");
  if (field_of(fields, "appid") != pay_setting(pay_conf_, "hpj_appid")) return fail(kInternal, "商户号不符");
  if (field_of(fields, "status") != "OD") return fail(kInternal, "交易未成功");
  const std::string& number = field_of(fields, "plugins");
  // The tag is recomputed from the number in plugins and compared with trade_order_id, so a number
  // paired with another order's tag is refused.
  if (number.empty() ||
      !order_tag_matches(settings_, number, field_of(fields, "trade_order_id")))
    return fail(kInternal, "订单校验失败");
  const auto cents = parse_yuan_cents(field_of(fields, "total_fee"));
  if (!cents) return fail(kInternal, "金额无效");
  const std::string& transaction = field_of(fields, "transaction_id");
  // open_order_id stands in when transaction_id is empty, so the proof still names the payment.
  // query falls back the same way.
  return PaymentProof{number, *cents, transaction.empty() ? field_of(fields, "open_order_id") : transaction,
                      kChannelXunhupay};
}

QueryAnswer XunhupayGateway::query(const std::string& order_number) const {
  const std::string secret = pay_setting(pay_conf_, "hpj_key");
  // Every failure in this method is reported as unknown rather than unpaid, because an unpaid
  // answer allows the caller to close the order.
  if (secret.empty()) return unknown_answer("虎皮椒未设置密钥");
  const std::string tag = shop_order_tag(settings_, order_number);
  const GatewayFields fields{
      {"appid", pay_setting(pay_conf_, "hpj_appid")},
      {"out_trade_order", tag},
      {"time", unix_time_text(true)},
      {"nonce_str", random_letters(32, 2)},
  };
  HttpRequestOptions options;
  options.method = "POST";
  options.body = xunhupay_signed_query(fields, secret);
  options.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  options.timeout_seconds = kQueryTimeoutSeconds;
  const HttpResult reply = http_request(pay_setting(pay_conf_, "hpj_url") + "/payment/query.html", options);
  if (!reply.ok || reply.status != 200) return unknown_answer("虎皮椒查询无应答");
  const Json answer = Json::parse(reply.body, nullptr, false);
  if (!answer.is_object()) return unknown_answer("虎皮椒查询应答无法读取");
  if (member_text(answer, "errcode") != "0") return unknown_answer("虎皮椒查询被拒绝");
  const Json data = answer.value("data", Json());
  // An answer about another order proves nothing about ours.
  const std::string answered_tag = member_text(data, "out_trade_order");
  if (!answered_tag.empty() && !digest_equals(answered_tag, tag)) return unknown_answer("虎皮椒查询应答不属于此订单");
  const std::string status = member_text(data, "status");
  // These two statuses are the sole ones read as unpaid. A status not listed here or below ends as
  // unknown, so a new one cannot close an order by mistake.
  if (status == "WP" || status == "CD") return QueryAnswer{QueryAnswer::State::Unpaid, {}, ""};
  if (status != "OD") return unknown_answer("虎皮椒查询状态无法识别");
  std::string amount = member_text(data, "total_amount");
  // The amount may come under either name; total_amount wins when both are filled.
  if (amount.empty()) amount = member_text(data, "total_fee");
  const auto cents = parse_yuan_cents(amount);
  if (!cents) return unknown_answer("虎皮椒查询金额无效");
  std::string transaction = member_text(data, "transaction_id");
  if (transaction.empty()) transaction = member_text(data, "open_order_id");
  // The proof takes the order number that was asked about, not one from the answer.
  return QueryAnswer{QueryAnswer::State::Paid, PaymentProof{order_number, *cents, transaction, kChannelXunhupay}, ""};
}

bool XunhupayGateway::serves(int pay_type) const { return pay_type == kPayXunhupay; }

bool XunhupayGateway::sent_by(const GatewayFields& fields) const { return !field_of(fields, "hash").empty(); }

Result<GatewayStart> XunhupayGateway::start(const PaymentRequest& request, int) const {
  if (!pay_conf_.boolean("hpj_open")) return fail(kInvalid, "支付方式未开启");
  Result<std::string> url = payment_url(request);
  // The gateway's own message is kept behind the prefix, so whoever gets the failure can see why
  // the gateway refused.
  if (!url) return fail(kInvalid, "虎皮椒支付失败：" + url.failure().message);
  return GatewayStart{pay_conf_.text("hpj_name"), Json{{"url", *url}}, 0};
}

}  // namespace orvane
