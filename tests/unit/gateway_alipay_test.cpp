/*
 * Checks the Alipay gateway from both ends: the text it signs and sends to open a payment, and the
 * notification it accepts as proof of one. The text tests compare exact strings, because a
 * signature covers bytes and a changed order or number format would break it. The verify test
 * signs its own notifications with a generated key pair and gives the gateway the matching public
 * key. Each refused case differs from the good one in one respect.
 */
#include <gtest/gtest.h>

#include "payments/gateway_sign.h"
#include "payments/gateways/alipay_f2f.h"
#include "payments/gateways/alipay_f2f_text.h"
#include "rsa_test_keys.h"
#include "storage/json_store.h"
#include "storage/shop_settings.h"
#include "util/rsa.h"

namespace orvane {
namespace {

// The pair is made on the first call and then shared, so the signing of the cases and the public
// key in the settings belong together. A fresh pair on each call would make the good cases fail.
const test::RsaKeyPair& alipay_keys() {
  static const test::RsaKeyPair keys = test::make_rsa_key_pair();
  return keys;
}

TEST(AlipayText, SignsEveryParameterButSignInKeyOrderWithTheCentAsYuan) {
  const PaymentRequest request{"http://shop.test:8080", "202612140300001234567890", "会员 月卡", 1};
  GatewayFields fields = alipay_precreate_fields(request, "2021000", "TAG", "2026-12-14 03:00:00");
  // A sign and an empty field are added so that the expected text below proves both are left out.
  fields["sign"] = "ignored";
  fields["empty"] = "";
  // The outer fields come in key order, but biz_content is signed as the JSON text it was built
  // as, with its own member order. sign_type is part of this text, unlike in signed_notification
  // below.
  EXPECT_EQ(alipay_sign_content(fields),
            "app_id=2021000"
            "&biz_content={\"out_trade_no\":\"202612140300001234567890\",\"total_amount\":\"0.01\","
            "\"subject\":\"会员 月卡\"}"
            "&charset=gbk&format=JSON&method=alipay.trade.precreate"
            "&notify_url=http://shop.test:8080/api/order/zfb-dmf?i=202612140300001234567890TAG"
            "&sign_type=RSA2&timeout_express=5m&timestamp=2026-12-14 03:00:00&version=1.0");

  // Trailing zeros are dropped: 2850 cents become "28.5" and 3000 become "30", with no decimal
  // point left.
  for (const auto& [cents, text] : std::vector<std::pair<std::int64_t, std::string>>{{2850, "28.5"}, {3000, "30"}}) {
    const GatewayFields more = alipay_precreate_fields({"", "N", "g", cents}, "a", "t", "ts");
    EXPECT_EQ(Json::parse(more.at("biz_content"))["total_amount"], text);
  }
}

TEST(AlipayText, FindsTheExactBytesOfTheSignedAnswerObject) {
  // The msg value holds a closing brace, an escaped quote and an opening brace. A search that
  // counted braces inside strings would end the object too early.
  const std::string inner = R"({"code":"10000","msg":"a}\"{","nested":{"x":[1,{}]},"qr_code":"https://qr"})";
  const std::string body = "{\"alipay_trade_precreate_response\" : " + inner + ",\"sign\":\"c2ln\"}";
  EXPECT_EQ(alipay_response_text(body, "alipay_trade_precreate_response"), inner);
  EXPECT_FALSE(alipay_response_text(body, "alipay_trade_query_response").has_value());
  // The object is never closed, so there is no complete text to return.
  EXPECT_FALSE(alipay_response_text(R"({"alipay_trade_precreate_response":{"code":"1")",
                                    "alipay_trade_precreate_response")
                   .has_value());
}

TEST(AlipayText, AppLinkCarriesTheQrContent) {
  EXPECT_EQ(alipay_app_link("https://qr.alipay.com/bax01234"),
            "alipays://platformapi/startapp?appId=20000691&url=https://qr.alipay.com/bax01234");
}

// Takes the fields by value, so the caller's map stays as it was. sign_type is set after signing
// and is also excluded by name, so it is not covered by the signature. If signing fails the sign
// is empty, and the cases that expect acceptance then fail.
GatewayFields signed_notification(GatewayFields fields, const std::string& private_key) {
  fields["sign"] = rsa2_sign(private_key, canonical_fields(fields, {"sign", "sign_type"})).value_or("");
  fields["sign_type"] = "RSA2";
  return fields;
}

TEST(AlipayVerify, AcceptsOnlyASignedPaidNotificationOfOurApp) {
  const GatewayFields paid = {{"notify_type", "trade_status_sync"}, {"app_id", "2021000"},
                              {"out_trade_no", "202612140300001234567890"}, {"trade_no", "2026121422001"},
                              {"trade_status", "TRADE_SUCCESS"}, {"total_amount", "28.50"},
                              {"charset", "gbk"}, {"buyer_id", ""}};
  const test::RsaKeyPair stranger = test::make_rsa_key_pair();
  // Changes one field in a copy before it is signed. The signature is therefore valid, and a
  // refusal must come from the field's value.
  const auto with = [&](std::string key, std::string value) {
    GatewayFields f = paid;
    f[key] = value;
    return f;
  };
  struct Case {
    const char* name;
    GatewayFields fields;
    bool public_key_set;
    bool accepted;
  };
  const Case cases[] = {
      {"good", signed_notification(paid, alipay_keys().private_pem), true, true},
      {"finished", signed_notification(with("trade_status", "TRADE_FINISHED"), alipay_keys().private_pem), true, true},
      {"wrong sign", signed_notification(paid, stranger.private_pem), true, false},
      {"changed after signing", [&] {
         // Here the order is reversed: the amount changes once the sign exists, so the sign no
         // longer fits the fields.
         GatewayFields f = signed_notification(paid, alipay_keys().private_pem);
         f["total_amount"] = "0.01";
         return f;
       }(), true, false},
      {"other app", signed_notification(with("app_id", "2021999"), alipay_keys().private_pem), true, false},
      {"waiting", signed_notification(with("trade_status", "WAIT_BUYER_PAY"), alipay_keys().private_pem), true, false},
      {"bad amount", signed_notification(with("total_amount", "28.505"), alipay_keys().private_pem), true, false},
      {"no public key", signed_notification(paid, alipay_keys().private_pem), false, false},
  };
  // The stores are built anew for each case, so the public key of an earlier case cannot help the
  // one that has none.
  for (const Case& c : cases) {
    JsonStore pay_conf;
    ShopSettings settings;
    pay_conf.set("zfb_appid", "2021000");
    if (c.public_key_set) pay_conf.set("zfb_public_key", test::pem_body(alipay_keys().public_pem));
    const AlipayGateway gateway(pay_conf, settings);
    const Result<PaymentProof> proof = gateway.verify(c.fields);
    ASSERT_EQ(proof.ok(), c.accepted) << c.name;
    if (proof.ok()) {
      EXPECT_EQ(proof->order_number, "202612140300001234567890");
      // "28.50" yuan is read as 2850 cents, while "28.505" above is refused because it is no whole
      // number of cents.
      EXPECT_EQ(proof->cents, 2850);
      EXPECT_EQ(proof->trade_no, "2026121422001");
    }
  }
}

}  // namespace
}  // namespace orvane
