/*
 * Checks the feiyun gateway: the order address built for each sub-channel and the notifications
 * accepted as payment. The request test decodes the address and recomputes its sign from the
 * returned fields. The verify test builds notifications with a lambda that follows the gateway's
 * signing order, then varies the key, the amounts or the moment of signing. FeiyunSetup supplies
 * both stores and must outlive the gateway made from it.
 */
#include <gtest/gtest.h>

#include <set>

#include "payments/gateway_sign.h"
#include "payments/gateways/feiyun.h"
#include "storage/json_store.h"
#include "storage/shop_settings.h"
#include "util/digest.h"
#include "util/escaping.h"
#include "util/strings.h"

namespace orvane {
namespace {

struct FeiyunSetup {
  JsonStore pay_conf;
  ShopSettings settings;
  FeiyunSetup() {
    pay_conf.set("feiyun_id", "1008");
    pay_conf.set("feiyun_key", "fy-secret");
    pay_conf.set("feiyun_url", "http://pay.test/");
    settings.set("kelpay_key", "kELpAYkEy");
    settings.set("secret_master", "0123456789abcdef");
  }
};

// Splits first and decodes afterwards, so separators encoded inside returnUrl and notifyUrl do not
// break those values apart.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> fields;
  for (const std::string& piece : split(url.substr(url.find('?') + 1), "&")) {
    const auto eq = piece.find('=');
    fields[piece.substr(0, eq)] = url_decode(piece.substr(eq + 1));
  }
  return fields;
}

TEST(FeiyunRequest, SignsTheOrderAndSendsEachSubChannelBackToItsReturnPath) {
  FeiyunSetup setup;
  const FeiyunGateway gateway(setup.pay_conf, setup.settings);
  const std::string number = "202612140300001234567890";
  // Tags use a secret of their own, never the phone's bind key.
  const std::string tag = order_tag(number, hmac_sha256_hex("0123456789abcdef", "order-tag"));
  EXPECT_EQ(tag, shop_order_tag(setup.settings, number));
  std::set<std::string> pay_ids;
  // The type sent is not always the sub-channel number, since 3 is sent as "4". The suffix is the
  // sub-channel plus one in two digits, so 3 returns to a path ending in "04".
  for (const auto& [sub_channel, type, suffix] :
       std::vector<std::tuple<int, std::string, std::string>>{{1, "1", "02"}, {2, "2", "03"}, {3, "4", "04"}}) {
    // The same order number is used in every round, so the ids can differ only by what payment_id
    // adds after it.
    const std::string pay_id = FeiyunGateway::payment_id(number);
    const std::string url = gateway.payment_url({"http://shop.test:8080", number, "goods", 2850}, sub_channel, pay_id);
    EXPECT_TRUE(starts_with(url, "http://pay.test/createOrder?")) << url;
    const auto q = query_of(url);
    EXPECT_EQ(q.at("mid"), "1008");
    EXPECT_EQ(q.at("param"), number);
    EXPECT_EQ(q.at("type"), type);
    EXPECT_EQ(q.at("price"), "28.5");
    EXPECT_EQ(q.at("isHtml"), "1");
    EXPECT_EQ(q.at("payId"), pay_id);
    EXPECT_TRUE(starts_with(pay_id, number)) << pay_id;
    pay_ids.insert(pay_id);
    // Number, tag and suffix are joined without separators, and one address serves both the
    // buyer's return and the notification.
    const std::string back = "http://shop.test:8080/api/order/jump3/" + number + tag + suffix;
    EXPECT_EQ(q.at("returnUrl"), back);
    EXPECT_EQ(q.at("notifyUrl"), back);
    // Only values are joined, with no names or separators, so their order is all that defines the
    // text. The two addresses are not covered by this sign.
    EXPECT_EQ(q.at("sign"), md5_hex("1008" + q.at("payId") + number + type + "28.5" + "fy-secret"));
  }
  // Every attempt names itself apart, even within one millisecond.
  EXPECT_EQ(pay_ids.size(), 3u);
}

TEST(FeiyunVerify, AcceptsOnlyANotificationSignedWithOurKey) {
  // A notification is signed over other values than a request: mid is absent and reallyPrice
  // follows price. For the usual case the text ends in "2" + "28.5" + "28.49" + "fy-secret".
  const auto notification = [](std::string price, std::string really, std::string key) {
    GatewayFields f = {{"payId", "1765680000123"}, {"param", "202612140300001234567890"}, {"type", "2"},
                       {"price", price}, {"reallyPrice", really}};
    f["sign"] = md5_hex(f["payId"] + f["param"] + f["type"] + price + really + key);
    return f;
  };
  struct Case {
    const char* name;
    GatewayFields fields;
    bool accepted;
  };
  GatewayFields upper = notification("28.5", "28.49", "fy-secret");
  // The hex digits of a sign may arrive in either case.
  upper["sign"] = to_upper(upper["sign"]);
  GatewayFields changed = notification("28.5", "28.49", "fy-secret");
  // The sign still belongs to the price "28.5", so this notification must fail.
  changed["price"] = "0.01";
  // The last three cases carry a correct sign and are refused for an amount alone. price must be
  // readable too, although the proof takes its cents from reallyPrice.
  const Case cases[] = {
      {"good", notification("28.5", "28.5", "fy-secret"), true},
      {"lowered by the gateway", notification("28.5", "28.49", "fy-secret"), true},
      {"upper-case sign", upper, true},
      {"wrong key", notification("28.5", "28.49", "other"), false},
      {"changed after signing", changed, false},
      {"bad price", notification("28.505", "28.5", "fy-secret"), false},
      {"nothing really paid", notification("28.5", "0", "fy-secret"), false},
      {"unreadable real price", notification("28.5", "abc", "fy-secret"), false},
  };
  FeiyunSetup setup;
  const FeiyunGateway gateway(setup.pay_conf, setup.settings);
  for (const Case& c : cases) {
    const Result<PaymentProof> proof = gateway.verify(c.fields);
    ASSERT_EQ(proof.ok(), c.accepted) << c.name;
    if (proof.ok()) {
      EXPECT_EQ(proof->order_number, "202612140300001234567890");
      // What was really paid: the payment core compares it with the price.
      EXPECT_EQ(proof->cents, c.fields.at("reallyPrice") == "28.49" ? 2849 : 2850) << c.name;
      // The trade number is the payId as sent, while the order number comes from param, so payId
      // need not begin with the order number here.
      EXPECT_EQ(proof->trade_no, "1765680000123");
      EXPECT_EQ(proof->channel, kChannelFeiyun);
    }
  }
  // Without a key any sender could sign.
  setup.pay_conf.set("feiyun_key", "");
  // This notification is signed with the empty key as well, so the signs would agree; the refusal
  // has to come from the key being empty.
  EXPECT_FALSE(gateway.verify(notification("28.5", "28.49", "")).ok());
}

}  // namespace
}  // namespace orvane
