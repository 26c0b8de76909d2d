/*
 * Sends buyers to Epay sites and decides whether an order was paid there. start loads the channel
 * with id pay_type % 10000 and returns a signed address; the payment is later proven by verify,
 * from a notification, or by query, which asks the site. The shop's order tag travels as
 * out_trade_no and the order number as param, and a notification must bring back a matching pair.
 * Channels have their own pid and key, so the overloads without a channel first load candidates
 * from the database, then leave the checking to the overloads that take one.
 */
#include "payments/gateways/epay.h"

#include <vector>

#include "integrations/http_client.h"
#include "payments/gateway_sign.h"
#include "payments/money_text.h"
#include "storage/database.h"
#include "storage/json_store.h"
#include "storage/records.h"
#include "storage/statuses.h"
#include "storage/shop_settings.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/escaping.h"
#include "util/strings.h"

namespace orvane {

namespace {

constexpr long kQueryTimeoutSeconds = 10;

// The Epay sign: MD5 of the canonical text of the raw values with the key
// appended. Signing the fields rather than a joined text keeps a goods name
// holding "&" or "=" signed as the gateway reads it back.
std::string epay_sign(const GatewayFields& fields, std::string_view key) {
  // Fields money=1.00 and pid=7 with key "K" hash the text "money=1.00&pid=7K"; no separator
  // stands before the key.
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
    // Encoded only here, after signing: a name "a&b" is signed as "a&b" and sent as "a%26b", which
    // the receiver decodes before it checks the sign.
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
    // The host must end here, at a port or at a path. A longer host name that merely begins with
    // "localhost" leaves, say, "." as the next character and is refused.
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
  }
  return false;
}

}  // namespace

std::string EpayGateway::payment_url(const EpayChannel& channel, const PaymentRequest& request) const {
  // The sign covers these fields with empty values left out, so an unset title is sent as an empty
  // sitename but not signed. The tag stands in out_trade_no, therefore query must ask by tag, and
  // verify takes the order number from param.
  const GatewayFields fields{
      {"pid", channel.pid},
      {"type", channel.type},
      {"out_trade_no", shop_order_tag(settings_, request.order_number)},
      {"notify_url", request.site + "/api/order/Eres"},
      {"return_url", request.site + "/api/order/jump/" + request.order_number},
      {"name", request.goods_name},
      {"money", gateway_amount(request.cents)},
      {"sitename", settings_.text("title")},
      {"param", request.order_number},
  };
  // sign and sign_type are appended after the signed fields, as epay_sign leaves both out. The
  // sign is plain hex and needs no encoding.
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
  // The tag is recomputed from param, so the number of one order joined with the tag of another is
  // refused even when the sign is right.
  if (number.empty() || !order_tag_matches(settings_, number, field_of(fields, "out_trade_no")))
    return fail(kInternal, "订单校验失败");
  const auto cents = parse_yuan_cents(field_of(fields, "money"));
  if (!cents) return fail(kInternal, "金额无效");
  return PaymentProof{number, *cents, field_of(fields, "trade_no"), epay_channel_code(channel.id)};
}

QueryAnswer EpayGateway::query(const EpayChannel& channel, const std::string& order_number) const {
  if (channel.key.empty()) return unknown_answer("易支付通道未设置密钥");
  if (!key_may_travel_to(channel.url)) return unknown_answer("易支付通道不是 HTTPS 地址，不发送查询");
  // The site knows the order by the tag that payment_url sent as out_trade_no, not by the shop's
  // order number.
  const std::string tag = shop_order_tag(settings_, order_number);
  // Holds the key: never logged, never part of a reason.
  const std::string url = script_url(channel.url, "api.php") + "?act=order&pid=" + url_encode(channel.pid) +
                          "&key=" + url_encode(channel.key) + "&out_trade_no=" + tag;
  HttpRequestOptions options;
  options.timeout_seconds = kQueryTimeoutSeconds;
  const HttpResult reply = http_request(url, options);
  if (!reply.ok || reply.status != 200) return unknown_answer("易支付查询无应答");
  const Json answer = Json::parse(reply.body, nullptr, false);
  if (!answer.is_object()) return unknown_answer("易支付查询应答无法读取");
  if (member_text(answer, "code") != "1") return unknown_answer("易支付查询被拒绝");
  // An answer about another order or merchant proves nothing about ours.
  const std::string answered_tag = member_text(answer, "out_trade_no");
  const std::string answered_pid = member_text(answer, "pid");
  if ((!answered_tag.empty() && !digest_equals(answered_tag, tag)) ||
      (!answered_pid.empty() && answered_pid != channel.pid))
    return unknown_answer("易支付查询应答不属于此订单");
  // Reached only after a readable answer with code 1 that does not name another order or merchant.
  // Failures before this point give an unknown answer instead, so an outage is not mistaken for an
  // unpaid order.
  if (member_text(answer, "status") != "1") return QueryAnswer{QueryAnswer::State::Unpaid, {}, ""};
  const auto cents = parse_yuan_cents(member_text(answer, "money"));
  if (!cents) return unknown_answer("易支付查询金额无效");
  // The proof takes the order number from the argument, because the site's out_trade_no holds the
  // tag.
  return QueryAnswer{QueryAnswer::State::Paid, PaymentProof{order_number, *cents, member_text(answer, "trade_no"), epay_channel_code(channel.id)}, ""};
}

std::optional<EpayChannel> load_epay_channel(Database& db, std::int64_t id, bool open_only) {
  // start asks for open channels only; verify and query also accept closed ones, so a payment
  // begun before a channel was closed can still be completed.
  auto row = db.first_row(open_only ? "SELECT * FROM pay_e_app WHERE id=? AND open=1" : "SELECT * FROM pay_e_app WHERE id=?",
                          {id});
  if (!row) return std::nullopt;
  return EpayChannel{int_of(*row, "id"), text_of(*row, "name"), text_of(*row, "pid"), text_of(*row, "keys"),
                     text_of(*row, "type"), text_of(*row, "url")};
}

// Both ends are excluded, which leaves offsets 1 to 9999 above kEpayBase for channel ids.
// GatewayPoll::run selects the same range in its SQL, so the two must change together.
bool EpayGateway::serves(int pay_type) const { return pay_type > kEpayBase && pay_type < kEpayBase + 10000; }

std::string EpayGateway::channel_code(int pay_type) const { return epay_channel_code(pay_type % 10000); }

Result<GatewayStart> EpayGateway::start(const PaymentRequest& request, int pay_type) const {
  // db_ may be null; that case ends in the same failure as a channel that is missing or closed.
  auto channel = db_ ? load_epay_channel(*db_, pay_type % 10000, true) : std::nullopt;
  if (!channel) return fail(kInternal, "未找到易支付方式");
  return GatewayStart{channel->name, Json{{"url", payment_url(*channel, request)}}, 0};
}

bool EpayGateway::sent_by(const GatewayFields& fields) const {
  // Only tells whose notification this looks like; nothing is proven until verify has checked the
  // sign.
  return !field_of(fields, "sign").empty() && !field_of(fields, "pid").empty();
}

Result<PaymentProof> EpayGateway::verify(const GatewayFields& fields) const {
  Result<PaymentProof> verdict = fail(kInternal, "未找到易支付方式");
  if (!db_) return verdict;
  std::vector<EpayChannel> channels;
  // param is not yet proven here. It only helps to choose which channel to try first, and the
  // chosen channel's key must still confirm the fields.
  auto order = db_->first_row("SELECT pay_type FROM orders WHERE order_id=?", {field_of(fields, "param")});
  const std::int64_t pay_type = order ? int_of(*order, "pay_type") : 0;
  if (serves(static_cast<int>(pay_type)))
    if (auto channel = load_epay_channel(*db_, pay_type % 10000, false)) channels.push_back(std::move(*channel));
  // Channels may share a pid yet hold different keys, so those with the received pid become
  // further candidates. The order's own channel, if loaded above, stands in front and is not added
  // twice.
  if (auto rows = db_->query("SELECT id FROM pay_e_app WHERE pid=?", {field_of(fields, "pid")}))
    for (const auto& row : *rows)
      if (auto channel = load_epay_channel(*db_, int_of(row, "id"), false))
        if (channels.empty() || channels.front().id != channel->id) channels.push_back(std::move(*channel));
  for (const auto& channel : channels) {
    verdict = verify(channel, fields);
    // The first channel that accepts the fields settles it. If none does, the caller gets the
    // failure of the last one tried, or the initial one when there was no candidate.
    if (verdict) break;
  }
  return verdict;
}

QueryAnswer EpayGateway::query(const std::string& order_number, int pay_type) const {
  auto channel = db_ ? load_epay_channel(*db_, pay_type % 10000, false) : std::nullopt;
  if (!channel) return unknown_answer("未找到易支付方式");
  return query(*channel, order_number);
}

}  // namespace orvane
