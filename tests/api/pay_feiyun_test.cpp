// Paying through the feiyun code-pay gateway over real HTTP, with a fake gateway.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fake_feiyun.h"
#include "payment_test_support.h"
#include "payments/gateway_sign.h"
#include "util/strings.h"

namespace orvane::test {
namespace {

// Pays orders and top-ups through the feiyun gateway over HTTP, with a FakeFeiyun on the other
// side. The shop answers a payment request with a signed createOrder address; the test opens it
// like a browser, and the fake then knows the order and can notify for it. One address on the shop
// serves both notifications and returning buyers, so the tests check that a bare visit proves
// nothing. Shop and fake are shared by the suite, and the outcome is read from the database.
constexpr int kFeiyunWeChat = 4;
constexpr int kFeiyunAlipay = 5;

class PayFeiyun : public SharedShopTest {
 protected:
  // The fake comes before the settings because they contain its address. Merchant id and key must
  // be the same on both sides, or the fake would refuse the shop's signature.
  static void SetUpTestSuite() {
    SharedShopTest::SetUpTestSuite();
    feiyun_ = std::make_unique<FakeFeiyun>("1008", "fy-merchant-key");
    edit_pay_conf(shop(), {{"feiyun_wx_open", true},
                                      {"feiyun_zfb_open", true},
                                      {"feiyun_qq_open", true},
                                      {"feiyun_wx_name", "微信"},
                                      {"feiyun_zfb_name", "支付宝"},
                                      {"feiyun_qq_name", "QQ"},
                                      {"feiyun_id", "1008"},
                                      {"feiyun_key", "fy-merchant-key"},
                                      {"feiyun_url", feiyun_->url()}});
  }
  static void TearDownTestSuite() {
    SharedShopTest::TearDownTestSuite();
    feiyun_.reset();
  }

  static FakeFeiyun& feiyun() { return *feiyun_; }
  static std::string tag(const std::string& number) { return shop_tag(shop(), number); }
  static std::int64_t delivered(const std::string& number) { return deliveries_of(db(), number); }
  // Pays the order through a feiyun channel and opens the payment page as the buyer's browser does.
  static void start_payment(const std::string& token, const std::string& number, int channel) {
    open_payment(pay_order(shop(), token, number, channel));
  }
  // Kept apart from start_payment because a top-up's reply has the same form and is opened the
  // same way. A failed ASSERT ends only this helper, not the calling test.
  static void open_payment(const Json& paid) {
    ASSERT_EQ(paid["code"], 0) << paid.dump();
    const std::string url = paid["data"].value("url", "");
    ASSERT_TRUE(starts_with(url, feiyun().url() + "/createOrder?")) << url;
    ASSERT_EQ(feiyun().visit(url), 200) << "the gateway refused the shop's signature";
  }

  static std::unique_ptr<FakeFeiyun> feiyun_;
};

std::unique_ptr<FakeFeiyun> PayFeiyun::feiyun_;

TEST_F(PayFeiyun, NotificationDeliversTheKeysOnceAndAReturnVisitAloneDeliversNothing) {
  const Buyer buyer = make_buyer(shop(), "feiyun-buyer", 0);
  const std::string number = place_order(shop(), buyer.token, add_key_goods(db(), 2850, 2));
  start_payment(buyer.token, number, kFeiyunAlipay);

  const auto created = feiyun().order_of(number);
  // Stops the test before created is dereferenced.
  ASSERT_TRUE(created.has_value());
  // Payment type 5 of the shop reaches the gateway as type "2", and 2850 cents as "28.5".
  EXPECT_EQ(created->at("type"), "2");
  EXPECT_EQ(created->at("price"), "28.5");
  // Number, tag and a two-digit ending are joined without separators. This order's address ends in
  // 03; the addresses built for the WeChat order in the next test end in 02.
  const std::string back = shop().url("/api/order/jump3/") + number + tag(number) + "03";
  EXPECT_EQ(created->at("notifyUrl"), back);
  EXPECT_EQ(created->at("returnUrl"), back);
  EXPECT_EQ(order_row(db(), number)["status"], 2);

  // The buyer comes back before paying.
  http(back);
  EXPECT_EQ(order_row(db(), number)["status"], 2);
  EXPECT_EQ(delivered(number), 0);

  EXPECT_EQ(feiyun().notify({.order_number = number}).body, "success");
  const Json row = order_row(db(), number);
  EXPECT_EQ(row["status"], 3);
  // The stored trade number is built from the payId that the shop sent with createOrder.
  EXPECT_EQ(row["trade_no"], "feiyun|" + created->at("payId"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys_order WHERE order_id='" + number + "' AND user_id=" +
                   std::to_string(buyer.id)),
            1);
  // A repeat of the same notice; only the number of deliveries matters here.
  feiyun().notify({.order_number = number});
  EXPECT_EQ(delivered(number), 1);
}

TEST_F(PayFeiyun, NotificationsThatProveNoPaymentOfTheOrderCompleteNothing) {
  const std::string number = place_order(shop(), "", add_key_goods(db(), 3000, 2));
  start_payment("", number, kFeiyunWeChat);
  const std::string jump3 = shop().url("/api/order/jump3/");
  const std::string unknown = "1765680000000UNKNOWNORDR";
  struct Case {
    const char* name;
    FakeFeiyun::Notice notice;
    // True where the address itself is wrong. Those cases must get the JSON refusal of the tag
    // check, not one of the gateway's plain answers.
    bool tag_refused;
  };
  const Case cases[] = {
      {"another merchant's key", {.order_number = number, .key = "someone-else"}, false},
      {"other amount", {.order_number = number, .price = "29.99"}, false},
      {"unknown order", {.order_number = unknown, .price = "30", .notify_url = jump3 + unknown + tag(unknown) + "02"},
       false},
      {"short path", {.order_number = number, .notify_url = jump3 + number + tag(number).substr(0, 20)}, true},
      {"tag of another shop key",
       {.order_number = number, .notify_url = jump3 + number + order_tag(number, "another-kelpay-key") + "02"},
       true},
  };
  for (const Case& c : cases) {
    const HttpReply reply = feiyun().notify(c.notice);
    if (c.tag_refused) {
      const Json answer = reply.json();
      EXPECT_EQ(answer.value("code", 0), 2000) << c.name << reply.body;
      EXPECT_TRUE(starts_with(answer.value("message", ""), "订单校验失败")) << c.name << reply.body;
    }
    // Only the first case sets a key of its own, so only that one must not read "success".
    if (c.notice.key.size()) EXPECT_NE(reply.body, "success") << c.name;
    EXPECT_EQ(order_row(db(), number)["status"], 2) << c.name;
    EXPECT_EQ(delivered(number), 0) << c.name;
  }
  EXPECT_TRUE(order_row(db(), unknown).is_null());
}

// The order must deliver one key and the top-up must credit once, although twenty notices for each
// arrive together.
TEST_F(PayFeiyun, TwentyCopiesAtOnceCompleteAnOrderAndATopUpOnce) {
  const std::string number = place_order(shop(), "", add_key_goods(db(), 1200, 2));
  start_payment("", number, kFeiyunWeChat);
  const Buyer buyer = make_buyer(shop(), "feiyun-topup", 500);
  const StartedTopUp started = start_top_up(shop(), buyer, kFeiyunAlipay, 5000);
  open_payment(started.reply);
  const std::string top_up = started.order_number;

  for (const std::string& order : {number, top_up}) {
    const auto answers = at_once(20, [&] { return feiyun().notify({.order_number = order}).body; });
    // Late copies are acknowledged like the first one.
    for (const std::string& answer : answers) EXPECT_EQ(answer, "success") << order;
    EXPECT_EQ(order_row(db(), order)["status"], 3) << order;
  }
  EXPECT_EQ(delivered(number), 1);
  // 500 at the start plus 5000 makes 5500; a second credit would make 10500.
  EXPECT_EQ(scalar("SELECT money FROM user WHERE id=" + std::to_string(buyer.id)), 5500);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM money WHERE type=2 AND changes=5000 AND money=5500 AND user_id=" +
                   std::to_string(buyer.id)),
            1);
}

// The amount the payer really paid decides: a signed notification of a
// lowered amount completes nothing and waits for the owner.
TEST_F(PayFeiyun, AReallyPaidAmountBelowThePriceCompletesNothing) {
  const std::string number = place_order(shop(), "", add_key_goods(db(), 1990, 1));
  start_payment("", number, kFeiyunWeChat);
  // The stated price matches the order, 1990 cents as "19.9", while the amount really paid is one
  // cent. A check of the price alone would complete the order.
  const HttpReply reply = feiyun().notify({.order_number = number, .price = "19.9", .really_price = "0.01"});
  EXPECT_EQ(reply.body, "success") << "a kept payment is settled for the gateway";
  EXPECT_EQ(order_row(db(), number)["status"], 2);
  EXPECT_EQ(delivered(number), 0);
  // The payment is recorded with what was really paid: "0.01" is money=1.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM unmatched_payment WHERE money=1 AND order_id='" + number + "'"), 1);
}

// Every start names its payment apart, even when two start at once.
TEST_F(PayFeiyun, TwoStartsAtOnceGetTwoPaymentIdsAndEachPaymentCompletesItsOrder) {
  // Four keys for two orders, so a lack of stock cannot disturb the result.
  const std::int64_t goods = add_key_goods(db(), 1500, 4);
  const std::string first = place_order(shop(), "", goods);
  const std::string second = place_order(shop(), "", goods);
  // Atomic, because both calls of the lambda take their index at the same time: one gets 0, the
  // other 1, and so each order is started once.
  std::atomic<int> next{0};
  const std::string numbers[] = {first, second};
  const auto replies = at_once(2, [&] { return pay_order(shop(), "", numbers[next++], kFeiyunWeChat).dump(); });
  // Only the starts run together. The payment pages are opened afterwards, one by one.
  for (const std::string& reply : replies) open_payment(Json::parse(reply));
  const auto one = feiyun().order_of(first);
  const auto two = feiyun().order_of(second);
  ASSERT_TRUE(one && two);
  // The trade number is built from the payId, so a shared id would give both orders the same trade
  // number.
  EXPECT_NE(one->at("payId"), two->at("payId"));
  EXPECT_EQ(feiyun().notify({.order_number = first}).body, "success");
  EXPECT_EQ(feiyun().notify({.order_number = second}).body, "success");
  EXPECT_EQ(order_row(db(), first)["status"], 3);
  EXPECT_EQ(order_row(db(), second)["status"], 3);
  // One key for each order, two in all.
  EXPECT_EQ(delivered(first) + delivered(second), 2);
}

}  // namespace
}  // namespace orvane::test
