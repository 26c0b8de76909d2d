// Paying through an Epay channel over real HTTP, with a fake Epay site.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "api_test_support.h"
#include "fake_epay.h"
#include "payment_test_support.h"
#include "payments/gateway_sign.h"
#include "util/strings.h"

namespace orvane::test {
namespace {

// Pays orders and top-ups through an Epay channel over HTTP, with a FakeEpay playing the gateway
// site. The channel is a database row created by the suite setup, and its id decides the payment
// type that the tests send. start_payment takes a new buyer as far as the gateway's payment page;
// from there a test notifies, forges a notification or marks the payment as paid and lets the shop
// find out by asking. The results are read from the orders, keys, user and money tables. Shop,
// fake, channel and buyer counter are shared by all tests here, so a test works with buyers and
// goods of its own.
constexpr const char* kPid = "1001";
constexpr const char* kKey = "epayMerchantKey";
constexpr const char* kTagMessage = "订单校验失败，若成功支付请联系管理员，QQ：";

class EpayPayments : public SharedShopTest {
 protected:
  // The fake has to be running before the channel row is inserted, because the row holds its
  // address. Both sides get the same merchant id and key, without which their signatures would not
  // agree.
  static void SetUpTestSuite() {
    SharedShopTest::SetUpTestSuite();
    fake_ = std::make_unique<FakeEpay>(kPid, kKey);
    channel_ = insert_row(db(), "pay_e_app",
                          {{"name", "易支付"},
                           {"images", ""},
                           {"pid", kPid},
                           {"keys", kKey},
                           {"type", "alipay"},
                           {"url", fake_->url() + "/"},
                           {"open", 1}});
  }
  static void TearDownTestSuite() {
    fake_.reset();
    SharedShopTest::TearDownTestSuite();
  }

  struct Payment {
    Buyer buyer;
    std::int64_t goods = 0;
    std::string number;
  };
  // A buyer orders one key and is sent to the Epay site.
  static Payment start_payment(std::int64_t price = 2850) {
    // The counter keeps the names apart in the shared shop: epaybuyer1, epaybuyer2 and so on.
    Payment p;
    p.buyer = make_buyer(shop(), "epaybuyer" + std::to_string(++counter_), 0);
    p.goods = add_key_goods(db(), price, 3);
    p.number = place_order(shop(), p.buyer.token, p.goods);
    EXPECT_FALSE(p.number.empty());
    send_to_gateway(p.buyer.token, p.number);
    return p;
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the checks that
  // follow still run.
  static void send_to_gateway(const std::string& token, const std::string& number) {
    // Epay channels are addressed as 20000 plus the row id; row 7 would be payment type 20007.
    const Json paying = pay_order(shop(), token, number, 20000 + channel_);
    ASSERT_EQ(paying["code"], 0) << paying.dump();
    ASSERT_TRUE(fake_->open_payment_page(paying["data"].value("url", ""))) << paying.dump();
  }
  // The row must exist: order_row gives null for an unknown number, and value() throws on null. -1
  // covers only a row without a status field.
  static std::int64_t status_of(const std::string& number) { return order_row(db(), number).value("status", -1); }

  static std::unique_ptr<FakeEpay> fake_;
  static std::int64_t channel_;
  static int counter_;
};

std::unique_ptr<FakeEpay> EpayPayments::fake_;
std::int64_t EpayPayments::channel_ = 0;
int EpayPayments::counter_ = 0;

TEST_F(EpayPayments, BuyerReceivesTheKeysOnceTheGatewayNotifies) {
  const Payment p = start_payment();
  EXPECT_EQ(status_of(p.number), 2);

  EXPECT_EQ(fake_->notify(p.number, "EP100"), "success");
  const Json row = order_row(db(), p.number);
  EXPECT_EQ(row["status"], 3);
  // Only the start and the end are compared, so the text between "epay" and the bar is left open.
  EXPECT_TRUE(ends_with(row.value("trade_no", ""), "|EP100") && starts_with(row.value("trade_no", ""), "epay")) << row.dump();
  // The keys column holds a JSON array as text, with one entry for each delivered key.
  EXPECT_EQ(Json::parse(row["keys"].get<std::string>()).size(), 1u);
  EXPECT_EQ(deliveries_of(db(), p.number), 1);

  // The gateway repeats itself until it reads "success": nothing more is delivered.
  EXPECT_EQ(fake_->notify(p.number, "EP100"), "success");
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
  // A delivered key leaves the keys table: three were added, so two remain.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=" + std::to_string(p.goods)), 2);
}

TEST_F(EpayPayments, ReturnVisitCompletesOnlyWhatTheOrderQueryProves) {
  const Payment p = start_payment();
  // The bare return address: the order's tag and nothing signed.
  const std::string return_path =
      "/api/order/jump/" + p.number + "?out_trade_no=" + shop_tag(shop(), p.number);
  shop().get(return_path);
  EXPECT_EQ(status_of(p.number), 2) << "an unpaid order stays unpaid";
  EXPECT_EQ(deliveries_of(db(), p.number), 0);

  // Paid, but the notification never reaches the shop.
  fake_->mark_paid(p.number, "EP200");
  shop().get(return_path);
  EXPECT_EQ(status_of(p.number), 2) << "reloaded at once: the gateway is asked again only after ten seconds";
  std::this_thread::sleep_for(std::chrono::milliseconds(10500));
  shop().get(return_path);
  const Json row = order_row(db(), p.number);
  EXPECT_EQ(row["status"], 3);
  EXPECT_TRUE(ends_with(row.value("trade_no", ""), "|EP200") && starts_with(row.value("trade_no", ""), "epay")) << row.dump();
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
}

// Two orders wait side by side and only one is paid, so the job has to go by each order's own
// answer.
TEST_F(EpayPayments, MinuteJobAsksTheGatewayAboutWaitingOrders) {
  const Payment unpaid = start_payment();
  const Payment paid = start_payment();
  fake_->mark_paid(paid.number, "EP350");
  shop().command("jobs minute");
  // The queries run on the background worker: wait for the paid one.
  for (int i = 0; i < 300 && status_of(paid.number) != 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(status_of(paid.number), 3);
  EXPECT_TRUE(ends_with(order_row(db(), paid.number).value("trade_no", ""), "|EP350"));
  EXPECT_EQ(status_of(unpaid.number), 2);
  EXPECT_EQ(deliveries_of(db(), unpaid.number), 0);
}

TEST_F(EpayPayments, NotificationsThatProveNothingCompleteNothing) {
  const Payment p = start_payment();
  // The secret behind the shop's order tags. With it the test gives an unknown order number a
  // genuine tag, so that this case gets past the tag check and fails for want of an order.
  const std::string tag_secret = purpose_secret(shop(), "order-tag");
  const std::string stranger = "1765681260000ABCDEFGHIJK";
  struct Case {
    const char* name;
    FakeEpay::Forgery forgery;
  };
  const Case cases[] = {
      {"signed with another key", {{}, "notTheMerchantKey"}},
      {"a smaller amount", {{{"money", "0.01"}}, ""}},
      {"another merchant", {{{"pid", "1002"}}, ""}},
      {"not paid", {{{"trade_status", "WAIT_BUYER_PAY"}}, ""}},
      {"tag made with another shop key", {{{"out_trade_no", order_tag(p.number, "anotherKey")}}, ""}},
      {"an order the shop never made", {{{"param", stranger}, {"out_trade_no", order_tag(stranger, tag_secret)}}, ""}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has a trade number of its own, EPBAD1 to EPBAD6, so none can pass for a repeat of
    // an earlier one. The answer is not compared; what counts is that the order stays as it was.
    fake_->notify(p.number, "EPBAD" + std::to_string(++n), c.forgery);
    EXPECT_EQ(status_of(p.number), 2) << c.name;
    EXPECT_EQ(deliveries_of(db(), p.number), 0) << c.name;
  }
}

TEST_F(EpayPayments, TwentyCopiesOfANotificationCompleteAndCreditOnce) {
  const Payment p = start_payment();
  // All twenty must read "success", including those that arrive after the order is complete.
  for (const auto& answer : at_once(20, [&] { return fake_->notify(p.number, "EP300"); })) EXPECT_EQ(answer, "success");
  EXPECT_EQ(status_of(p.number), 3);
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=" + std::to_string(p.goods)), 2);

  const Buyer saver = make_buyer(shop(), "epaysaver", 0);
  // A top-up uses the same payment type as an order on this channel, with the amount in cents.
  const Json paying = shop().api("/api/user/topup", {{"type", 20000 + channel_}, {"money", 5000}}, saver.token);
  ASSERT_EQ(paying["code"], 0) << paying.dump();
  const std::string payment_url = paying["data"].value("url", "");
  ASSERT_TRUE(fake_->open_payment_page(payment_url)) << payment_url;
  // The number of the top-up is read from the param field of the payment address. Without a
  // question mark, find gives npos, npos + 1 wraps to 0 and the whole text would be decoded as a
  // form.
  const std::string top_up = decode_form(payment_url.substr(payment_url.find('?') + 1))["param"];
  for (const auto& answer : at_once(20, [&] { return fake_->notify(top_up, "EP301"); })) EXPECT_EQ(answer, "success");
  EXPECT_EQ(status_of(top_up), 3);
  EXPECT_EQ(scalar("SELECT money FROM user WHERE id=" + std::to_string(saver.id)), 5000);
  const Json ledger =
      sql_rows(db(), "SELECT type, changes, money FROM money WHERE user_id=" + std::to_string(saver.id));
  // Must hold before ledger[0] is read. It is also the proof of a single credit, as a second one
  // would add a row.
  ASSERT_EQ(ledger.size(), 1u) << ledger.dump();
  EXPECT_EQ(ledger[0]["type"], 2);
  EXPECT_EQ(ledger[0]["changes"], 5000);
  EXPECT_EQ(ledger[0]["money"], 5000);
}

TEST_F(EpayPayments, PaymentProvenAfterTheOrderExpiredStillCompletes) {
  const Payment p = start_payment();
  // 1000 is a Unix time in 1970, so the deadline is long past when the notification arrives. A
  // proven payment counts for more than the deadline.
  exec("UPDATE orders SET time_out=1000 WHERE order_id='" + p.number + "'");
  EXPECT_EQ(fake_->notify(p.number, "EP400"), "success");
  EXPECT_EQ(status_of(p.number), 3);
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
}

TEST_F(EpayPayments, PaymentForAnOrderThatIsGoneIsKeptWithItsTradeNumber) {
  const Payment p = start_payment();
  // The tag still matches without the row, because it is made from the number and the shop's
  // secret alone.
  exec("DELETE FROM orders WHERE order_id='" + p.number + "'");
  // The payment is acknowledged although no order can be completed; the shop has recorded it, so
  // the gateway need not repeat it.
  EXPECT_EQ(fake_->notify(p.number, "EP500"), "success");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM unmatched_payment WHERE trade_no LIKE 'epay%|EP500'"), 1);
  EXPECT_EQ(deliveries_of(db(), p.number), 0);
}

TEST_F(EpayPayments, ReturnAddressTaggedWithAnotherShopKeyIsRefused) {
  const Payment p = start_payment();
  // Apart from the tag the fields are what the fake would send for this order, so the tag is the
  // reason for the refusal.
  const Fields fields =
      fake_->signed_fields(p.number, "EP600", {{{"out_trade_no", order_tag(p.number, "anotherKey")}}, ""});
  const Json reply = shop().get("/api/order/jump/" + p.number + "?" + encode_form(fields)).json();
  EXPECT_EQ(reply.value("code", 0), 2000) << reply.dump();
  // rfind with position 0 looks only at the very start, which makes this a prefix test. The text
  // after the prefix is left open.
  EXPECT_EQ(reply.value("message", "").rfind(kTagMessage, 0), 0u) << reply.dump();
  EXPECT_EQ(status_of(p.number), 2);
}

}  // namespace
}  // namespace orvane::test
