/*
 * Checks the epay gateway: the payment address it builds for a channel and the notifications it
 * takes as proof of payment. Addresses are taken apart again with query_fields, so the tests
 * compare decoded values. Notifications are signed by sign_of, which repeats the signing rule
 * apart from the gateway's own code. Two kinds of secret are in play: the channel's key signs the
 * fields, while the shop's secrets make the order tags.
 */
#include <gtest/gtest.h>

#include "payments/gateway_sign.h"
#include "payments/gateways/epay.h"
#include "storage/shop_settings.h"
#include "util/digest.h"
#include "util/escaping.h"
#include "util/strings.h"

namespace orvane {
namespace {

constexpr const char* kKelpayKey = "kelpayKeyForTests";
constexpr const char* kNumber = "202612140301000000000042";

EpayChannel channel(std::string url = "https://pay.example.com") {
  return EpayChannel{
      .id = 3, .name = "易支付", .pid = "1001", .key = "merchantKey", .type = "alipay", .url = std::move(url)};
}

PaymentRequest request(std::int64_t cents, std::string goods_name = "月卡") {
  return PaymentRequest{
      .site = "http://shop.test:8080", .order_number = kNumber, .goods_name = std::move(goods_name), .cents = cents};
}

// SetUp runs before each test but after gateway_ is constructed, so the gateway must look settings
// up when it is called; otherwise the title would be missing from the address. settings_ is
// declared first so that it is built before the gateway and destroyed after it.
class EpayGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.set("kelpay_key", kKelpayKey);
    settings_.set("secret_master", "master-for-tests");
    settings_.set("title", "Orvane");
  }
  ShopSettings settings_;
  EpayGateway gateway_{settings_};
};

// The query of an address, its values decoded.
GatewayFields query_fields(const std::string& url) {
  GatewayFields fields;
  // The query is split before anything is decoded, so an encoded & or = inside a value stays in
  // that value. Each piece is expected to hold an equals sign; without one, the whole piece would
  // become both name and value.
  for (const auto& piece : split(url.substr(url.find('?') + 1), "&")) {
    const auto equals = piece.find('=');
    fields[piece.substr(0, equals)] = url_decode(piece.substr(equals + 1));
  }
  return fields;
}

// The sign as the gateway computes it: non-empty fields but sign and
// sign_type, in key order, then the key.
std::string sign_of(const GatewayFields& fields, const std::string& key) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (name == "sign" || name == "sign_type" || value.empty()) continue;
    // The separator goes before every pair but the first, and the key follows with none: b=2 and
    // c=3 with key k give the MD5 of "b=2&c=3k".
    text += (text.empty() ? "" : "&") + name + "=" + value;
  }
  return md5_hex(text + key);
}

TEST_F(EpayGatewayTest, PaymentUrlIsTheSameWithOrWithoutATrailingSlash) {
  const std::string plain = gateway_.payment_url(channel("https://pay.example.com"), request(2850));
  // Without trimming, this address would contain "//submit.php".
  EXPECT_EQ(gateway_.payment_url(channel("https://pay.example.com/"), request(2850)), plain);
  EXPECT_EQ(plain.rfind("https://pay.example.com/submit.php?", 0), 0u) << plain;
}

TEST_F(EpayGatewayTest, PaymentUrlCarriesTheSignedFieldsWithValuesEncoded) {
  // Each special character here could damage a query: & and = would split the value, and # would
  // begin a fragment.
  const std::string name = "VIP 月卡&年卡=#1";
  const std::string url = gateway_.payment_url(channel(), request(2850, name));
  // The raw name cannot leak into the address and cut it.
  EXPECT_EQ(url.find(' '), std::string::npos) << url;
  EXPECT_EQ(url.find('#'), std::string::npos) << url;

  const GatewayFields fields = query_fields(url);
  const std::string tag = shop_order_tag(settings_, kNumber);
  EXPECT_NE(tag, order_tag(kNumber, kKelpayKey)) << "tags have a secret of their own";
  // The sign is made over raw values, not their encoded form. The notify address names no order,
  // so the order number travels in param.
  const std::string canonical = "money=28.5&name=" + name +
                                "&notify_url=http://shop.test:8080/api/order/Eres&out_trade_no=" + tag +
                                "&param=" + kNumber + "&pid=1001&return_url=http://shop.test:8080/api/order/jump/" +
                                kNumber + "&sitename=Orvane&type=alipay";
  EXPECT_EQ(fields.at("sign"), md5_hex(canonical + "merchantKey"));
  EXPECT_EQ(fields.at("sign_type"), "MD5");
  EXPECT_EQ(fields.at("name"), name);
  EXPECT_EQ(fields.at("param"), kNumber);
  // Nine fields in the signed text plus sign and sign_type make 11, so an additional unsigned
  // field would be noticed.
  EXPECT_EQ(fields.size(), 11u) << url;
}

TEST_F(EpayGatewayTest, OneCentIsSentAsOneHundredthOfAYuan) {
  EXPECT_EQ(query_fields(gateway_.payment_url(channel(), request(1))).at("money"), "0.01");
}

TEST_F(EpayGatewayTest, VerifyAcceptsOnlyAProvenPaymentOfOurOrder) {
  const GatewayFields paid{
      {"pid", "1001"},
      {"trade_no", "T2026121400001"},
      {"out_trade_no", order_tag(kNumber, kKelpayKey)},
      {"type", "alipay"},
      {"name", "月卡"},
      {"money", "28.50"},
      {"trade_status", "TRADE_SUCCESS"},
      {"param", kNumber},
      {"sign_type", "MD5"},
  };
  struct Case {
    const char* name;
    GatewayFields changes;  // applied before signing
    bool resign = true;     // false: the sign of the unchanged fields is kept
    bool accepted = false;
  };
  // Cases that give only changes are signed again and expected to fail. Their sign is right, so
  // the changed field itself must cause the refusal. The two attach cases show that an unknown
  // field counts in the sign: it passes when signed and fails when added later.
  const Case cases[] = {
      {"good", {}, true, true},
      {"extra unknown field signed", {{"attach", "x"}}, true, true},
      {"extra unknown field not signed", {{"attach", "x"}}, false, false},
      {"money changed after signing", {{"money", "0.01"}}, false, false},
      {"wrong pid", {{"pid", "1002"}}},
      {"unpaid", {{"trade_status", "WAIT_BUYER_PAY"}}},
      {"tag of another order", {{"out_trade_no", order_tag("202612140301000000000043", kKelpayKey)}}},
      {"tag with another shop key", {{"out_trade_no", order_tag(kNumber, "anotherKey")}}},
      {"order number missing", {{"param", ""}}},
      {"money with three decimals", {{"money", "28.500"}}},
      {"money not a number", {{"money", "28.5元"}}},
      {"money negative", {{"money", "-28.50"}}},
  };
  for (const auto& c : cases) {
    GatewayFields fields = paid;
    // This sign is taken before the changes are applied, so the cases that keep it carry a sign
    // for the old values.
    std::string sign = sign_of(fields, "merchantKey");
    for (const auto& [name, value] : c.changes) fields[name] = value;
    fields["sign"] = c.resign ? sign_of(fields, "merchantKey") : sign;
    const auto proof = gateway_.verify(channel(), fields);
    EXPECT_EQ(proof.ok(), c.accepted) << c.name;
    if (proof.ok()) {
      EXPECT_EQ(proof->order_number, kNumber);
      EXPECT_EQ(proof->cents, 2850);
      EXPECT_EQ(proof->trade_no, "T2026121400001");
    } else {
      // A refusal message must not reveal the merchant key.
      EXPECT_EQ(proof.failure().message.find("merchantKey"), std::string::npos) << c.name;
    }
  }

  GatewayFields wrong_key = paid;
  wrong_key["sign"] = sign_of(paid, "anotherKey");
  EXPECT_FALSE(gateway_.verify(channel(), wrong_key).ok());
  EpayChannel keyless = channel();
  keyless.key.clear();
  GatewayFields unkeyed = paid;
  // With an empty key the sign is just the MD5 of the visible fields. It would match a plain
  // comparison, so verify must refuse the missing key itself.
  unkeyed["sign"] = sign_of(paid, "");
  EXPECT_FALSE(gateway_.verify(keyless, unkeyed).ok()) << "a channel without a key proves nothing";
}

}  // namespace
}  // namespace orvane
