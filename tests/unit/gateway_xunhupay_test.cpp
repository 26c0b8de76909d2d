/*
 * Covers both directions of a Xunhupay payment: the signed query that opens it and the check of
 * the notice that reports it paid. The two helpers work on the gateway's side: one computes the
 * hash over the raw fields, the other turns a query back into fields. Both directions rest on the
 * same order number and key, since the tag made from them is sent out and has to match again when
 * the notice comes in. The secret from the payment settings closes the hash in each direction.
 */
#include <gtest/gtest.h>

#include "payments/gateway_sign.h"
#include "payments/gateways/xunhupay.h"
#include "payments/gateways/xunhupay_text.h"
#include "storage/json_store.h"
#include "storage/shop_settings.h"
#include "util/digest.h"
#include "util/escaping.h"
#include "util/strings.h"

namespace orvane {
namespace {

constexpr const char* kKelpayKey = "kelpayKeyForTests";
constexpr const char* kNumber = "202612140301000000000042";

PaymentRequest request(std::int64_t cents, std::string title = "月卡") {
  return PaymentRequest{
      .site = "http://shop.test:8080", .order_number = kNumber, .goods_name = std::move(title), .cents = cents};
}

// The hash as the gateway computes it: non-empty fields but hash, in key
// order, then the secret.
std::string hash_of(const GatewayFields& fields, const std::string& secret) {
  std::string text;
  // Nothing is sorted here, so the result counts on GatewayFields iterating in key order.
  for (const auto& [name, value] : fields) {
    if (name == "hash" || value.empty()) continue;
    // The separator goes in front of every pair but the first, so a skipped field leaves no stray
    // "&" behind.
    text += (text.empty() ? "" : "&") + name + "=" + value;
  }
  return md5_hex(text + secret);
}

GatewayFields decoded(const std::string& query) {
  GatewayFields fields;
  // The query is split before its values are decoded. The other way round, the "&" and "=" inside
  // a title would be taken for separators.
  for (const auto& piece : split(query, "&")) {
    const auto equals = piece.find('=');
    fields[piece.substr(0, equals)] = url_decode(piece.substr(equals + 1));
  }
  return fields;
}

TEST(XunhupayText, CreateFieldsAreSignedOverTheirRawValues) {
  const std::string tag = order_tag(kNumber, kKelpayKey);
  // The title holds a space, "&", "=" and "#", which would each break or cut short a query if sent
  // unescaped.
  const std::string title = "VIP 月卡&年卡=#1";
  const GatewayFields fields = xunhupay_create_fields(request(2850, title), "app01", tag, "1765681260", "aBcD");
  const std::string query = xunhupay_signed_query(fields, "secret01");
  EXPECT_EQ(query.find(' '), std::string::npos) << query;
  EXPECT_EQ(query.find('#'), std::string::npos) << query;

  // Written out by hand in name order, with the title and the addresses unescaped. The hash is
  // taken over this raw text and not over the escaped query, so escaping first would give a
  // different hash.
  const std::string canonical =
      "appid=app01&nonce_str=aBcD&notify_url=http://shop.test:8080/api/order/Eres&plugins=" + std::string(kNumber) +
      "&return_url=http://shop.test:8080/api/order/jump3/" + kNumber + tag + "01&time=1765681260&title=" + title +
      "&total_fee=28.5&trade_order_id=" + tag + "&version=1.1";
  const GatewayFields sent = decoded(query);
  EXPECT_EQ(sent.at("hash"), md5_hex(canonical + "secret01"));
  EXPECT_EQ(sent.at("title"), title);
  // Ten fields take part in the canonical text, and the hash itself is the eleventh.
  EXPECT_EQ(sent.size(), 11u) << query;
}

TEST(XunhupayText, OneCentIsSentAsOneHundredthOfAYuan) {
  const GatewayFields fields = xunhupay_create_fields(request(1), "app01", "TAG", "1765681260", "aBcD");
  EXPECT_EQ(fields.at("total_fee"), "0.01");
}

TEST(XunhupayGatewayTest, VerifyAcceptsOnlyAProvenPaymentOfOurOrder) {
  // verify draws on two stores: the appid and the secret come from pay_conf, while kelpay_key in
  // the shop settings is needed to work out the order's tag.
  JsonStore pay_conf;
  pay_conf.set("hpj_appid", "app01");
  pay_conf.set("hpj_key", "secret01");
  ShopSettings settings;
  settings.set("kelpay_key", kKelpayKey);
  const XunhupayGateway gateway(pay_conf, settings);

  const GatewayFields paid{
      {"trade_order_id", order_tag(kNumber, kKelpayKey)},
      {"total_fee", "28.50"},
      {"transaction_id", "4200001"},
      {"open_order_id", "XH-77"},
      {"order_title", "月卡"},
      {"status", "OD"},
      {"plugins", kNumber},
      {"appid", "app01"},
      {"time", "1765681260"},
      {"nonce_str", "aBcD"},
  };
  // With the defaults, a case that gives only its changes is correctly signed and still has to be
  // refused, so the refusal comes from the content and not from the hash.
  struct Case {
    const char* name;
    GatewayFields changes;  // applied before signing
    bool resign = true;     // false: the hash of the unchanged fields is kept
    bool accepted = false;
  };
  const Case cases[] = {
      {"good", {}, true, true},
      {"extra unknown field signed", {{"attach", "x"}}, true, true},
      {"extra unknown field not signed", {{"attach", "x"}}, false, false},
      {"amount changed after signing", {{"total_fee", "0.01"}}, false, false},
      {"another appid", {{"appid", "app02"}}},
      {"waiting for payment", {{"status", "WP"}}},
      {"cancelled", {{"status", "CD"}}},
      {"tag of another order", {{"trade_order_id", order_tag("202612140301000000000043", kKelpayKey)}}},
      {"order number missing", {{"plugins", ""}}},
      {"amount with three decimals", {{"total_fee", "28.500"}}},
      {"amount not a number", {{"total_fee", "abc"}}},
  };
  for (const auto& c : cases) {
    GatewayFields fields = paid;
    // Taken before the changes go in. A case with resign set to false keeps this hash, so its
    // fields no longer agree with it.
    const std::string hash = hash_of(fields, "secret01");
    for (const auto& [name, value] : c.changes) fields[name] = value;
    fields["hash"] = c.resign ? hash_of(fields, "secret01") : hash;
    const auto proof = gateway.verify(fields);
    EXPECT_EQ(proof.ok(), c.accepted) << c.name;
    if (proof.ok()) {
      EXPECT_EQ(proof->order_number, kNumber);
      // The notice says "28.50" where the create request would say "28.5"; both stand for 2850
      // cents.
      EXPECT_EQ(proof->cents, 2850);
      EXPECT_EQ(proof->trade_no, "4200001");
    } else {
      // A refusal's message may end up in a log or a reply, so the secret must not appear in it.
      EXPECT_EQ(proof.failure().message.find("secret01"), std::string::npos) << c.name;
    }
  }

  // The fields are those of the accepted case, so the hash made with another secret is the only
  // reason left to refuse.
  GatewayFields wrong_secret = paid;
  wrong_secret["hash"] = hash_of(paid, "secret02");
  EXPECT_FALSE(gateway.verify(wrong_secret).ok());
}

}  // namespace
}  // namespace orvane
