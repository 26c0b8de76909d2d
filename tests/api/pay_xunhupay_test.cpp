// Paying through xunhupay over real HTTP, with a fake xunhupay gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <memory>

#include "api_test_support.h"
#include "fake_xunhupay.h"
#include "payment_test_support.h"
#include "payments/gateway_sign.h"

namespace orvane::test {
namespace {

constexpr int kXunhupay = 2;

class XunhupayPayments : public SharedShopTest {
 protected:
  static void SetUpTestSuite() {
    SharedShopTest::SetUpTestSuite();
    fake_ = std::make_unique<FakeXunhupay>("app01", "xunhupaySecret");
    edit_pay_conf(shop(), {{"hpj_open", true},
                           {"hpj_name", "虎皮椒"},
                           {"hpj_appid", "app01"},
                           {"hpj_key", "xunhupaySecret"},
                           {"hpj_url", fake_->url()}});
  }
  static void TearDownTestSuite() {
    fake_.reset();
    SharedShopTest::TearDownTestSuite();
  }

  struct Payment {
    Buyer buyer;
    std::int64_t goods = 0;
    std::string number;
    Json paying;  // the reply of /api/order/pay
  };
  // A buyer orders one key and asks to pay it through xunhupay.
  static Payment start_payment(std::int64_t price = 2850) {
    Payment p;
    p.buyer = make_buyer(shop(), "xunhu" + std::to_string(++counter_), 0);
    p.goods = add_key_goods(db(), price, 3);
    p.number = place_order(shop(), p.buyer.token, p.goods);
    EXPECT_FALSE(p.number.empty());
    p.paying = pay_order(shop(), p.buyer.token, p.number, kXunhupay);
    return p;
  }
  static std::int64_t status_of(const std::string& number) { return order_row(db(), number).value("status", -1); }
  // The buyer's browser coming back from the gateway, without any fields.
  static void visit_return_address(const std::string& number) {
    const std::string return_url = fake_->created(number)["return_url"];
    ASSERT_FALSE(return_url.empty());
    http(return_url);
  }

  static std::unique_ptr<FakeXunhupay> fake_;
  static int counter_;
};

std::unique_ptr<FakeXunhupay> XunhupayPayments::fake_;
int XunhupayPayments::counter_ = 0;

TEST_F(XunhupayPayments, BuyerReceivesTheKeysOnceTheGatewayNotifies) {
  const Payment p = start_payment();
  ASSERT_EQ(p.paying["code"], 0) << p.paying.dump();
  EXPECT_EQ(p.paying["data"].value("url", "").rfind(fake_->url() + "/pay/", 0), 0u) << p.paying.dump();
  EXPECT_EQ(fake_->created(p.number)["total_fee"], "28.5");
  EXPECT_EQ(status_of(p.number), 2);

  EXPECT_EQ(fake_->notify(p.number, "4200000100"), "success");
  const Json row = order_row(db(), p.number);
  EXPECT_EQ(row["status"], 3);
  EXPECT_EQ(row["trade_no"], "4200000100");
  EXPECT_EQ(deliveries_of(db(), p.number), 1);

  EXPECT_EQ(fake_->notify(p.number, "4200000100"), "success");
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
}

TEST_F(XunhupayPayments, CreationAnswersWithoutAProvenAddressAreRefused) {
  struct Case {
    FakeXunhupay::CreateAnswer answer;
    const char* shown;  // part of the message the buyer sees
  };
  const Case cases[] = {
      {FakeXunhupay::CreateAnswer::Refused, "商户未开通"},
      {FakeXunhupay::CreateAnswer::ForgedHash, "虎皮椒支付失败"},
      {FakeXunhupay::CreateAnswer::NotJson, "bad gateway"},
  };
  for (const auto& c : cases) {
    fake_->answer_creations(c.answer);
    const Payment p = start_payment();
    EXPECT_EQ(p.paying["code"], 2002) << p.paying.dump();
    EXPECT_NE(p.paying.value("message", "").find(c.shown), std::string::npos) << p.paying.dump();
    EXPECT_EQ(p.paying.dump().find("xunhupaySecret"), std::string::npos);
    EXPECT_EQ(status_of(p.number), 1) << "the order stays as it was";
  }
  fake_->answer_creations(FakeXunhupay::CreateAnswer::Good);
}

TEST_F(XunhupayPayments, ReturnVisitCompletesOnlyWhatTheOrderQueryProves) {
  const Payment p = start_payment();
  ASSERT_EQ(p.paying["code"], 0) << p.paying.dump();
  visit_return_address(p.number);
  EXPECT_EQ(status_of(p.number), 2) << "an unpaid order stays unpaid";
  EXPECT_EQ(deliveries_of(db(), p.number), 0);

  // Paid, but the notification never reaches the shop.
  fake_->mark_paid(p.number, "4200000200");
  visit_return_address(p.number);
  EXPECT_EQ(status_of(p.number), 2) << "reloaded at once: the gateway is asked again only after ten seconds";
  std::this_thread::sleep_for(std::chrono::milliseconds(10500));
  visit_return_address(p.number);
  const Json row = order_row(db(), p.number);
  EXPECT_EQ(row["status"], 3);
  EXPECT_EQ(row["trade_no"], "4200000200");
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
}

TEST_F(XunhupayPayments, NotificationsThatProveNothingCompleteNothing) {
  const Payment p = start_payment();
  ASSERT_EQ(p.paying["code"], 0) << p.paying.dump();
  const std::string kelpay_key = web_setting(shop(), "kelpay_key");
  ASSERT_FALSE(kelpay_key.empty());
  const std::string stranger = "1765681260000ABCDEFGHIJK";
  struct Case {
    const char* name;
    FakeXunhupay::Forgery forgery;
  };
  const Case cases[] = {
      {"signed with another secret", {{}, "notTheSecret"}},
      {"a smaller amount", {{{"total_fee", "0.01"}}, ""}},
      {"another application", {{{"appid", "app02"}}, ""}},
      {"waiting for payment", {{{"status", "WP"}}, ""}},
      {"tag made with another shop key", {{{"trade_order_id", order_tag(p.number, "anotherKey")}}, ""}},
      {"an order the shop never made",
       {{{"plugins", stranger}, {"trade_order_id", order_tag(stranger, kelpay_key)}}, ""}},
  };
  int n = 0;
  for (const auto& c : cases) {
    fake_->notify(p.number, "42000009" + std::to_string(++n), c.forgery);
    EXPECT_EQ(status_of(p.number), 2) << c.name;
    EXPECT_EQ(deliveries_of(db(), p.number), 0) << c.name;
  }
}

TEST_F(XunhupayPayments, TwentyCopiesOfANotificationCompleteOnce) {
  const Payment p = start_payment();
  ASSERT_EQ(p.paying["code"], 0) << p.paying.dump();
  for (const auto& answer : at_once(20, [&] { return fake_->notify(p.number, "4200000300"); }))
    EXPECT_EQ(answer, "success");
  EXPECT_EQ(status_of(p.number), 3);
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=" + std::to_string(p.goods)), 2);
}

}  // namespace
}  // namespace orvane::test
