/*
 * Runs face-to-face payments through signed Alipay calls. start asks precreate for a QR text and
 * hands the buyer a page address on this shop and an app link; the payment is later proven either
 * by verify, from a notification, or by query, which asks for the trade. Both outgoing calls build
 * their fields first, then pass through call_gateway, which converts, signs and sends, and
 * read_answer, which keeps the signed bytes beside the parsed object. Settings are read from
 * pay_conf_ on use, so nothing is carried from one call to the next.
 */
#include "payments/gateways/alipay_f2f.h"

#include <algorithm>

#include "integrations/http_client.h"
#include "payments/gateway_settings.h"
#include "payments/gateway_sign.h"
#include "payments/gateways/alipay_f2f_text.h"
#include "payments/money_text.h"
#include "storage/json_store.h"
#include "storage/statuses.h"
#include "storage/shop_settings.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/rsa.h"
#include "util/encoding.h"
#include "util/escaping.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {

namespace {

constexpr long kCreateTimeoutSeconds = 15;
constexpr long kQueryTimeoutSeconds = 10;
// Must agree with the conversion in call_gateway: the gateway reads the parameters, and checks
// their signature, in the charset named here.
constexpr std::string_view kCharset = "gbk";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An answer parsed, with the bytes its signature covers.
struct Answer {
  Json response;           // the object under the node; null when missing
  std::string signed_text; // its exact bytes as received
  std::string sign;
};

std::optional<Answer> read_answer(const std::string& body, std::string_view node) {
  // The answer comes in the request's charset; scanning GBK bytes for quotes
  // and backslashes is unsafe, so the scan runs on the UTF-8 text.
  const bool utf8 = is_valid_utf8(body);
  const std::string text = utf8 ? body : gbk_to_utf8(body);
  // With exceptions off, broken JSON gives a discarded value, which fails the is_object test below
  // instead of throwing.
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object() || !parsed.contains(node) || !parsed[std::string(node)].is_object()) return std::nullopt;
  Answer answer;
  answer.response = parsed[std::string(node)];
  if (parsed.contains("sign") && parsed["sign"].is_string()) answer.sign = parsed["sign"].get<std::string>();
  const std::optional<std::string> raw = alipay_response_text(text, node);
  // The signature covers the bytes as sent, so text that was converted for scanning goes back to
  // GBK. A Chinese character usually takes three bytes in UTF-8 and two in GBK, so verifying the
  // converted text would fail.
  if (raw) answer.signed_text = utf8 ? *raw : utf8_to_gbk(*raw);
  return answer;
}


}  // namespace

GatewayFields alipay_common_fields(std::string_view app_id, std::string_view method, std::string_view timestamp) {
  return {{"app_id", std::string(app_id)},
          {"method", std::string(method)},
          {"format", "JSON"},
          {"charset", std::string(kCharset)},
          {"sign_type", "RSA2"},
          {"timestamp", std::string(timestamp)},
          {"version", "1.0"}};
}

GatewayFields alipay_precreate_fields(const PaymentRequest& request, std::string_view app_id,
                                      std::string_view order_tag_text, std::string_view timestamp) {
  GatewayFields fields = alipay_common_fields(app_id, "alipay.trade.precreate", timestamp);
  // The tag follows the order number without a separator. It is 32 hex characters long, so the end
  // of the number can still be found by counting back from the end.
  fields["notify_url"] = request.site + "/api/order/zfb-dmf?i=" + request.order_number + std::string(order_tag_text);
  fields["timeout_express"] = "5m";
  Json biz = Json::object();
  biz["out_trade_no"] = request.order_number;
  // A request of 0 cents is raised to 1 and so sent as 0.01 yuan.
  biz["total_amount"] = gateway_amount(std::max<std::int64_t>(request.cents, 1));
  biz["subject"] = request.goods_name;
  // The replace handler swaps invalid UTF-8 in a goods name for a replacement character; the
  // default handler would throw and end the payment attempt.
  fields["biz_content"] = biz.dump(-1, ' ', false, Json::error_handler_t::replace);
  return fields;
}

// sign_type stays in the signed text of a request, whereas verify drops it for notifications. The
// two lists must not be merged.
std::string alipay_sign_content(const GatewayFields& fields) { return canonical_fields(fields, {"sign"}); }

// Cuts the object out by scanning rather than by dumping the parsed JSON, because dumping may
// change key order, blanks or escapes and so break the signature. With node "r", the body {"r":
// {"x":"}"},"sign":"s"} yields {"x":"}"}.
std::optional<std::string> alipay_response_text(std::string_view body, std::string_view node) {
  // The quotes belong to the search text, so a longer name that merely contains node is not taken
  // for it.
  const std::string key = "\"" + std::string(node) + "\"";
  std::size_t at = body.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  while (at < body.size() && is_blank(body[at])) ++at;
  if (at >= body.size() || body[at] != ':') return std::nullopt;
  ++at;
  while (at < body.size() && is_blank(body[at])) ++at;
  if (at >= body.size() || body[at] != '{') return std::nullopt;
  const std::size_t start = at;
  // The scan starts on the opening brace itself, so depth becomes 1 in the first round and returns
  // to 0 only at its matching brace.
  int depth = 0;
  bool in_string = false;
  for (; at < body.size(); ++at) {
    const char c = body[at];
    if (in_string) {
      // Skips the escaped character too, so \" does not end the string and a brace after it is not
      // counted.
      if (c == '\\') ++at;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return std::string(body.substr(start, at - start + 1));
    }
  }
  // The text ended before the object closed, as in a truncated answer.
  return std::nullopt;
}

std::string alipay_app_link(const std::string& qr_content) {
  return format_text("alipays://platformapi/startapp?appId=20000691&url={1}", {qr_content});
}

namespace {

// Signs the fields with the merchant key (GBK bytes, as the charset says)
// and sends them; the answer body, or why there is none.
Result<std::string> call_gateway(const JsonStore& pay_conf, GatewayFields fields, long timeout_seconds) {
  // Conversion comes before both signing and URL-encoding, so the signature covers the same GBK
  // bytes the gateway gets after decoding. fields is a copy, so the caller's map stays in UTF-8.
  for (auto& [key, value] : fields) value = utf8_to_gbk(value);
  const std::optional<std::string> sign = rsa2_sign(pay_conf.text("zfb_private_key"), alipay_sign_content(fields));
  if (!sign) return fail(kInvalid, "支付宝应用私钥无效");
  fields["sign"] = *sign;
  std::string form;
  // The signature was made over raw values; the percent-encoding added here is only for transport
  // and must not enter the signed text.
  for (const auto& [key, value] : fields) {
    if (!form.empty()) form += '&';
    form += url_encode(key) + "=" + url_encode(value);
  }
  HttpRequestOptions options;
  options.timeout_seconds = timeout_seconds;
  const HttpResult result = http_request(pay_setting(pay_conf, "zfb_url") + "/gateway.do?" + form, options);
  if (!result.ok) return fail(kInvalid, "支付宝网关无法连接");
  return result.body;
}

// A signed answer is believed only when the Alipay public key, if set, proves it.
bool answer_trusted(const JsonStore& pay_conf, const Answer& answer) {
  const std::string public_key = pay_conf.text("zfb_public_key");
  if (trim(public_key).empty()) return true;
  return !answer.signed_text.empty() && rsa2_verify(public_key, answer.signed_text, answer.sign);
}

std::string timestamp_now() { return format_local(local_now(), "%Y-%m-%d %H:%M:%S"); }

}  // namespace

Result<std::string> AlipayGateway::precreate(const PaymentRequest& request) const {
  const std::string tag = shop_order_tag(settings_, request.order_number);
  Result<std::string> body = call_gateway(
      pay_conf_, alipay_precreate_fields(request, trim(pay_conf_.text("zfb_appid")), tag, timestamp_now()),
      kCreateTimeoutSeconds);
  if (!body) return body.failure();
  const std::optional<Answer> answer = read_answer(*body, "alipay_trade_precreate_response");
  if (!answer) return fail(kInvalid, "支付宝返回无法识别");
  const Json& response = answer->response;
  // Checked before the signature, so a refusal reaches the caller with the gateway's own reason;
  // sub_msg is preferred and msg is the fallback.
  if (member_text(response, "code") != "10000") {
    std::string reason = member_text(response, "sub_msg");
    if (reason.empty()) reason = member_text(response, "msg");
    return fail(kInvalid, reason);
  }
  if (!answer_trusted(pay_conf_, *answer)) {
    log_error("支付宝预下单返回验签失败，订单号：" + request.order_number);
    return fail(kInvalid, "支付宝返回验签失败");
  }
  const std::string qr_code = member_text(response, "qr_code");
  if (qr_code.empty()) return fail(kInvalid, "支付宝未返回二维码");
  return qr_code;
}

Result<PaymentProof> AlipayGateway::verify(const GatewayFields& fields) const {
  const std::string public_key = pay_conf_.text("zfb_public_key");
  if (trim(public_key).empty()) return fail(kInternal, "未设置支付宝公钥，无法验证通知");
  const auto field = [&](const char* key) { return field_of(fields, key); };
  // The signature is checked before any other field is read, so the later checks work on values
  // the key has proven.
  if (!rsa2_verify(public_key, canonical_fields(fields, {"sign", "sign_type"}), field("sign")))
    return fail(kInternal, "签名校验失败");
  const std::string app_id = trim(pay_conf_.text("zfb_appid"));
  // The empty test matters: without it an unset zfb_appid would equal the empty text of a
  // notification lacking app_id.
  if (app_id.empty() || field("app_id") != app_id) return fail(kInternal, "应用ID不符");
  const std::string status = field("trade_status");
  if (status != "TRADE_SUCCESS" && status != "TRADE_FINISHED") return fail(kInternal, "交易未支付");
  const std::string order_number = field("out_trade_no");
  if (order_number.empty()) return fail(kInternal, "缺少订单号");
  const std::optional<std::int64_t> cents = parse_yuan_cents(field("total_amount"));
  if (!cents) return fail(kInternal, "金额无效");
  return PaymentProof{order_number, *cents, field("trade_no"), kChannelAlipay};
}

QueryAnswer AlipayGateway::query(const std::string& order_number) const {
  QueryAnswer result;
  GatewayFields fields = alipay_common_fields(trim(pay_conf_.text("zfb_appid")), "alipay.trade.query", timestamp_now());
  Json biz = Json::object();
  biz["out_trade_no"] = order_number;
  fields["biz_content"] = biz.dump(-1, ' ', false, Json::error_handler_t::replace);
  Result<std::string> body = call_gateway(pay_conf_, std::move(fields), kQueryTimeoutSeconds);
  if (!body) {
    result.reason = body.failure().message;
    return result;
  }
  const std::optional<Answer> answer = read_answer(*body, "alipay_trade_query_response");
  if (!answer) {
    result.reason = "支付宝返回无法识别";
    return result;
  }
  // Unlike in precreate, the signature comes before the code here, because even an error answer
  // can decide something: ACQ.TRADE_NOT_EXIST makes the order Unpaid. The early returns in this
  // method leave state at its default and set only a reason.
  if (!answer_trusted(pay_conf_, *answer)) {
    result.reason = "支付宝返回验签失败";
    return result;
  }
  const Json& response = answer->response;
  const std::string code = member_text(response, "code");
  const std::string status = member_text(response, "trade_status");
  if (code == "10000" && (status == "TRADE_SUCCESS" || status == "TRADE_FINISHED")) {
    const std::optional<std::int64_t> cents = parse_yuan_cents(member_text(response, "total_amount"));
    const std::string answered_number = member_text(response, "out_trade_no");
    // A paid answer counts only for the order that was asked about; a different out_trade_no or an
    // unreadable amount gives a reason, not a proof.
    if (!cents || answered_number != order_number) {
      result.reason = "支付宝返回的订单或金额无效";
      return result;
    }
    result.state = QueryAnswer::State::Paid;
    result.proof = PaymentProof{order_number, *cents, member_text(response, "trade_no"), kChannelAlipay};
  } else if ((code == "10000" && status == "WAIT_BUYER_PAY") || member_text(response, "sub_code") == "ACQ.TRADE_NOT_EXIST") {
    result.state = QueryAnswer::State::Unpaid;
  } else {
    // Other outcomes stay undecided rather than Unpaid. A code of 10000 with TRADE_CLOSED ends the
    // reason with TRADE_CLOSED; an answer without a status ends it with its code.
    result.reason = "支付宝查询未完成：" + (status.empty() ? code : status);
  }
  return result;
}

bool AlipayGateway::serves(int pay_type) const { return pay_type == kPayAlipayF2F; }

Result<GatewayStart> AlipayGateway::start(const PaymentRequest& request, int) const {
  if (!pay_conf_.boolean("zfb_open")) return fail(kInvalid, "支付方式未开启");
  Result<std::string> qr = precreate(request);
  if (!qr) return fail(kInvalid, "支付宝当面付支付失败：" + qr.failure().message);
  // The buyer needs time to scan.
  const std::int64_t time_out = std::max(request.time_out, current_time() + 240);
  // The later deadline wins: at time 1000 a request ending at 1100 is extended to 1240, while one
  // ending at 1500 keeps 1500. The same value goes to the page data and to the caller, so the two
  // cannot differ.
  return GatewayStart{pay_conf_.text("zfb_name"),
                      Json{{"code", request.site + "/api/tool/code?data=" + url_encode(*qr)},
                           {"type", 1},
                           {"app", alipay_app_link(*qr)},
                           {"time_out", time_out},
                           {"money", request.cents}},
                      time_out};
}

}  // namespace orvane
