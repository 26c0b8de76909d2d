/*
 * Acts as the payment gateway for a shop under test. serve() reads one request per client, checks
 * the merchant's signature, then records a precreate or looks up a trade, and answer() wraps the
 * result in signed JSON. Tests choose what queries report through set_paid(), which sends nothing
 * to the shop, while notify() posts a signed form and leaves that state alone. The three maps are
 * shared by the tests and serve(), so each access takes mutex_. A notice without its own
 * notify_url relies on an earlier precreate for the same order.
 */
#include "fake_alipay.h"

#include <algorithm>
#include <cstdio>

#include "payment_test_support.h"
#include "util/encoding.h"
#include "util/rsa.h"

namespace orvane::test {

namespace {

// Alipay's signing text: every field but the named ones with a value, keys in
// byte order, values raw.
std::string signing_text(const FakeAlipay::Fields& fields, std::initializer_list<std::string> dropped) {
  std::string text;
  // Fields is a std::map, so iterating it already gives the key order the signature needs; an
  // unordered container would break verification.
  for (const auto& [key, value] : fields) {
    // With "sign" dropped, {a: "1", b: "", c: "3", sign: "x"} gives "a=1&c=3": the empty b leaves
    // no trace, not even its key.
    if (value.empty() || std::find(dropped.begin(), dropped.end(), key) != dropped.end()) continue;
    if (!text.empty()) text += '&';
    text += key + "=" + value;
  }
  return text;
}

// Expects zero or more cents. The fraction is padded to two digits, so 1205 gives "12.05" and 5
// gives "0.05".
std::string yuan(std::int64_t cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return text;
}

}  // namespace

FakeAlipay::FakeAlipay(std::string app_id, std::string merchant_public_key)
    : app_id_(std::move(app_id)), merchant_public_key_(std::move(merchant_public_key)) {}

std::string FakeAlipay::url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

// Returns a copy made under the lock, so the caller can read it while serve() goes on changing the
// map.
std::optional<FakeAlipay::Precreate> FakeAlipay::precreate_of(const std::string& order_number) const {
  std::lock_guard lock(mutex_);
  auto it = precreates_.find(order_number);
  if (it == precreates_.end()) return std::nullopt;
  return it->second;
}

void FakeAlipay::set_paid(const std::string& order_number, std::int64_t cents, const std::string& trade_no) {
  std::lock_guard lock(mutex_);
  trades_[order_number] = {{"trade_status", "TRADE_SUCCESS"}, {"total_amount", yuan(cents)}, {"trade_no", trade_no}};
}

int FakeAlipay::queries_of(const std::string& order_number) const {
  std::lock_guard lock(mutex_);
  auto it = queries_.find(order_number);
  return it == queries_.end() ? 0 : it->second;
}

std::string FakeAlipay::answer(const std::string& node, const Json& response) const {
  // The signature covers exactly these bytes, so the same string is signed and embedded;
  // serialising the response a second time could produce text that no longer matches.
  const std::string text = response.dump();
  const std::string sign = rsa2_sign(forge_answers_ ? foreign_keys_.private_pem : keys_.private_pem, text).value_or("");
  return "{\"" + node + "\":" + text + ",\"sign\":\"" + sign + "\"}";
}

void FakeAlipay::serve(int client) {
  const std::optional<GatewayCall> call = read_call(client);
  if (!call) return;
  if (call->path != "/gateway.do") {
    send_answer(client, 404, "not found", "text/plain");
    return;
  }
  const Fields& fields = call->fields;
  const auto field = [&](const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  };
  // Only "sign" is left out here, so sign_type is part of what the merchant signed, unlike in
  // notify(). The check uses the values as they arrived, before any GBK conversion, because the
  // signature was made over those bytes.
  const bool signed_by_merchant = field("app_id") == app_id_ && field("sign_type") == "RSA2" &&
                                  rsa2_verify(merchant_public_key_, signing_text(fields, {"sign"}), field("sign"));
  // Parameters arrive in the charset the request names.
  const std::string biz_text = field("charset") == "gbk" ? gbk_to_utf8(field("biz_content")) : field("biz_content");
  // Parsing without exceptions turns malformed text into a non-object, which then yields an empty
  // order number.
  const Json biz = Json::parse(biz_text, nullptr, false);
  const std::string order_number = biz.is_object() ? biz.value("out_trade_no", "") : "";
  const std::string method = field("method");
  const std::string node = method == "alipay.trade.query" ? "alipay_trade_query_response"
                                                          : "alipay_trade_precreate_response";
  Json response;
  if (!signed_by_merchant) {
    response = {{"code", "40002"}, {"msg", "Invalid Arguments"}, {"sub_code", "isv.invalid-signature"},
                {"sub_msg", "invalid signature"}};
  } else if (method == "alipay.trade.precreate") {
    std::lock_guard lock(mutex_);
    precreates_[order_number] = Precreate{fields, biz};
    response = {{"code", "10000"}, {"msg", "Success"}, {"out_trade_no", order_number},
                {"qr_code", qr_code_of(order_number)}};
  } else if (method == "alipay.trade.query") {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so queries for trades that do not exist yet count too; requests
    // with a bad signature do not.
    ++queries_[order_number];
    auto trade = trades_.find(order_number);
    if (trade == trades_.end()) {
      response = {{"code", "40004"}, {"msg", "Business Failed"}, {"sub_code", "ACQ.TRADE_NOT_EXIST"},
                  {"sub_msg", "trade does not exist"}};
    } else {
      response = {{"code", "10000"}, {"msg", "Success"}, {"out_trade_no", order_number}};
      // Adds the trade_status, total_amount and trade_no stored by set_paid() to the success
      // answer.
      response.update(trade->second);
    }
  } else {
    response = {{"code", "40004"}, {"msg", "Business Failed"}, {"sub_msg", "unknown method"}};
  }
  send_answer(client, 200, answer(node, response), "text/html;charset=utf-8");
}

HttpReply FakeAlipay::notify(const Notice& notice) const {
  std::string notify_url = notice.notify_url;
  if (notify_url.empty()) {
    const std::optional<Precreate> precreate = precreate_of(notice.order_number);
    // Stays empty when the order has no precreate; at() throws if the precreate came without a
    // notify_url.
    if (precreate) notify_url = precreate->fields.at("notify_url");
  }
  Fields fields = {{"notify_type", "trade_status_sync"},
                   {"notify_id", "ac05099524730693a8b330c5ecf72da9786"},
                   {"notify_time", "2026-12-14 03:00:00"},
                   {"app_id", notice.app_id.empty() ? app_id_ : notice.app_id},
                   {"charset", "gbk"},
                   {"version", "1.0"},
                   {"trade_no", notice.trade_no},
                   {"out_trade_no", notice.order_number},
                   {"trade_status", notice.trade_status},
                   {"total_amount", yuan(notice.cents)},
                   {"receipt_amount", yuan(notice.cents)},
                   {"buyer_id", "2088102122524333"},
                   {"seller_id", "2088101106499364"},
                   {"gmt_payment", "2026-12-14 03:00:00"},
                   {"subject", "\xBB\xE1\xD4\xB1"},  // GBK, as the order's charset asks
                   {"fund_bill_list", ""}};
  const std::string& private_key = notice.foreign_key ? foreign_keys_.private_pem : keys_.private_pem;
  // sign_type is excluded as well as sign, so setting it afterwards does not invalidate the
  // signature. Empty fields such as fund_bill_list are skipped by signing_text() too.
  fields["sign"] = rsa2_sign(private_key, signing_text(fields, {"sign", "sign_type"})).value_or("");
  fields["sign_type"] = "RSA2";
  HttpCall call;
  call.method = "POST";
  call.body = encode_form(fields);
  call.headers = {"Content-Type: application/x-www-form-urlencoded; charset=gbk"};
  return http(notify_url, call);
}

}  // namespace orvane::test
