// Paying through Alipay face-to-face over real HTTP, with a fake Alipay.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <memory>

#include "../unit/rsa_test_keys.h"
#include "fake_alipay.h"
#include "payment_test_support.h"
#include "payments/gateway_sign.h"
#include "util/clock.h"
#include "util/escaping.h"
#include "util/strings.h"

namespace orvane::test {
namespace {

// Runs a shop through its Alipay method over HTTP, with a FakeAlipay as the gateway. One shop and
// one fake serve the whole suite, and the fake's address and the crosswise keys are written into
// the shop's payment settings before the first test. A test places an order, starts paying it,
// lets the fake notify, answer trade queries or forge its answers, and then reads the outcome from
// the database. An order has status 1 when placed, 2 once paying has started and 3 when completed.
// The database counts in cents, while the gateway is told yuan.
constexpr const char* kAppId = "2021000117600001";
constexpr int kAlipay = 3;

class PayAlipay : public SharedShopTest {
 protected:
  // The order matters: the base setup comes first because edit_pay_conf needs the shop, and the
  // fake must exist before the settings are written because its address and public key go into
  // them. The keys cross over: the shop holds the merchant's private key and the fake's public
  // key, the fake holds the merchant's public key, so each side can check what the other signs.
  static void SetUpTestSuite() {
    SharedShopTest::SetUpTestSuite();
    const RsaKeyPair merchant = make_rsa_key_pair();
    alipay_ = std::make_unique<FakeAlipay>(kAppId, merchant.public_pem);
    edit_pay_conf(shop(), {{"zfb_open", true},
                                      {"zfb_name", "支付宝当面付"},
                                      {"zfb_appid", kAppId},
                                      {"zfb_private_key", pem_body(merchant.private_pem)},
                                      {"zfb_public_key", pem_body(alipay_->public_key())},
                                      {"zfb_url", alipay_->url()}});
  }
  // The fake is destroyed after the base teardown, and here rather than with the other static
  // objects at program exit.
  static void TearDownTestSuite() {
    SharedShopTest::TearDownTestSuite();
    alipay_.reset();
  }

  static FakeAlipay& alipay() { return *alipay_; }
  // The shop's tag for an order number. It follows the number directly in the notify address and
  // travels as out_trade_no on a return visit.
  static std::string tag(const std::string& number) { return shop_tag(shop(), number); }
  static std::int64_t count(const std::string& sql) { return scalar(sql); }
  static std::int64_t delivered(const std::string& number) { return deliveries_of(db(), number); }
  // An order of one key at price cents, sent to the fake Alipay.
  static std::string paying_order(const std::string& token, std::int64_t price) {
    const std::string number = place_order(shop(), token, add_key_goods(db(), price, 2));
    // EXPECT instead of ASSERT, because a gtest ASSERT can only be used in a function returning
    // void. After a failure here the calling test runs on with the number it got.
    EXPECT_FALSE(number.empty());
    const Json paid = pay_order(shop(), token, number, kAlipay);
    EXPECT_EQ(paid["code"], 0) << paid.dump();
    return number;
  }

  static std::unique_ptr<FakeAlipay> alipay_;
};

std::unique_ptr<FakeAlipay> PayAlipay::alipay_;

TEST_F(PayAlipay, PrecreateShowsTheQrAndTheNotificationDeliversTheKeysOnce) {
  const Buyer buyer = make_buyer(shop(), "alipay-buyer", 0);
  const std::int64_t goods = add_key_goods(db(), 2850, 2);
  const std::string number = place_order(shop(), buyer.token, goods);
  ASSERT_FALSE(number.empty());
  // Leaves the order 120 seconds, so that the longer deadline set by the start of paying shows in
  // the checks below.
  exec("UPDATE orders SET time_out=" + std::to_string(current_time() + 120) + " WHERE order_id='" + number + "'");

  // The shop reads its clock somewhere between these two readings. The new deadline is therefore
  // checked as a range, from before + 240 to after + 240, and not as one exact second.
  const std::int64_t before = current_time();
  const Json paid = pay_order(shop(), buyer.token, number, kAlipay);
  const std::int64_t after = current_time();
  ASSERT_EQ(paid["code"], 0) << paid.dump();

  // The shop's signed precreate: our app, the amount in yuan, the tagged notify address.
  const auto precreate = alipay().precreate_of(number);
  // Must stop the test when nothing arrived, since the lines below dereference the optional.
  ASSERT_TRUE(precreate.has_value()) << "no correctly signed precreate arrived";
  EXPECT_EQ(precreate->fields.at("method"), "alipay.trade.precreate");
  // 2850 cents leave the shop as "28.5", without a closing zero.
  EXPECT_EQ(precreate->biz["total_amount"], "28.5");
  EXPECT_EQ(precreate->fields.at("notify_url"), shop().url("/api/order/zfb-dmf?i=") + number + tag(number));

  // The QR reply; two minutes left became four.
  const Json& data = paid["data"];
  const std::string qr = FakeAlipay::qr_code_of(number);
  EXPECT_EQ(data["type"], 1);
  EXPECT_EQ(data["money"], 2850);
  const std::string code_page = shop().url("/api/tool/code?data=");
  const std::string code = data.value("code", "");
  // An ASSERT, because the substr below throws when the text is shorter than the prefix. The code
  // is an address on the shop itself that carries the QR text percent-encoded.
  ASSERT_TRUE(starts_with(code, code_page)) << data.dump();
  EXPECT_EQ(url_decode(code.substr(code_page.size())), qr);
  EXPECT_EQ(data["app"], "alipays://platformapi/startapp?appId=20000691&url=" + qr);
  const std::int64_t time_out = order_row(db(), number)["time_out"];
  EXPECT_GE(time_out, before + 240);
  EXPECT_LE(time_out, after + 240);
  EXPECT_EQ(data["time_out"], time_out);
  EXPECT_EQ(order_row(db(), number)["status"], 2);
  // Starting to pay hands out nothing; the key waits for the notification.
  EXPECT_EQ(delivered(number), 0);

  const HttpReply notified = alipay().notify({.order_number = number, .cents = 2850, .trade_no = "2026121422001001"});
  EXPECT_EQ(notified.body, "success");
  const Json row = order_row(db(), number);
  EXPECT_EQ(row["status"], 3);
  // The gateway's trade number is stored behind the name of the payment method and a bar.
  EXPECT_EQ(row["trade_no"], "alipay|2026121422001001");
  // Filtering by user_id also proves that the key was booked to the buyer who ordered it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM keys_order WHERE order_id='" + number + "' AND user_id=" +
                  std::to_string(buyer.id)),
            1);

  // Alipay retries: the repeat is acknowledged and delivers nothing more.
  EXPECT_EQ(alipay().notify({.order_number = number, .cents = 2850, .trade_no = "2026121422001001"}).body, "success");
  EXPECT_EQ(delivered(number), 1);
  // Two keys were added and one was sold, which leaves 1.
  EXPECT_EQ(count("SELECT stock FROM goods WHERE id=" + std::to_string(goods)), 1);
}

// The smallest amount shows whether the cents keep their leading zero: 1 cent has to become
// "0.01", not "0.1".
TEST_F(PayAlipay, OneCentIsSentAsOneCent) {
  const std::string number = paying_order("", 1);
  const auto precreate = alipay().precreate_of(number);
  ASSERT_TRUE(precreate.has_value());
  EXPECT_EQ(precreate->biz["total_amount"], "0.01");
}

// The cases differ from a good notification in one respect each, so one check has to stop each of
// them. They all run against the shop's same waiting order, which must still have status 2 and no
// delivery after each one.
TEST_F(PayAlipay, NotificationsThatProveNoPaymentOfTheOrderCompleteNothing) {
  const std::string number = paying_order("", 3000);
  // Sent with its own matching tag in the notify address, so that the missing order is what stops
  // it and not the tag.
  const std::string unknown = "1765680000000UNKNOWNORDR";
  struct Case {
    const char* name;
    FakeAlipay::Notice notice;
    const char* answer;  // "" when any answer will do
  };
  const Case cases[] = {
      {"forged signature", {.order_number = number, .cents = 3000, .trade_no = "T-forged", .foreign_key = true}, ""},
      {"other application", {.order_number = number, .cents = 3000, .trade_no = "T-app", .app_id = "2021999"}, ""},
      {"not paid yet", {.order_number = number, .cents = 3000, .trade_no = "T-wait", .trade_status = "WAIT_BUYER_PAY"},
       "error"},
      {"other amount", {.order_number = number, .cents = 2999, .trade_no = "T-amount"}, ""},
      {"unknown order",
       {.order_number = unknown, .cents = 3000, .trade_no = "T-unknown",
        .notify_url = shop().url("/api/order/zfb-dmf?i=") + unknown + tag(unknown)},
       ""},
  };
  for (const Case& c : cases) {
    const HttpReply reply = alipay().notify(c.notice);
    // Looks at the first character, so cases with an empty answer skip this comparison.
    if (*c.answer) EXPECT_EQ(reply.body, c.answer) << c.name;
    // A notice signed with a foreign key or naming another application must not be acknowledged.
    // For the remaining cases "success" is not ruled out here.
    if (c.notice.foreign_key || !c.notice.app_id.empty()) EXPECT_NE(reply.body, "success") << c.name;
    const Json row = order_row(db(), number);
    EXPECT_EQ(row["status"], 2) << c.name;
    EXPECT_EQ(delivered(number), 0) << c.name;
  }
  // The notification must not have created the order it named.
  EXPECT_TRUE(order_row(db(), unknown).is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE trade_no IN ('T-forged','T-app','T-wait','T-unknown')"), 0);
}

// Simultaneous copies must not complete twice, for an order that delivers a key as well as for a
// top-up that changes a balance.
TEST_F(PayAlipay, TwentyCopiesAtOnceCompleteAnOrderAndATopUpOnce) {
  const std::string number = paying_order("", 1200);
  const Buyer buyer = make_buyer(shop(), "alipay-topup", 500);
  const StartedTopUp started = start_top_up(shop(), buyer, kAlipay, 5000);
  ASSERT_EQ(started.reply["code"], 0) << started.reply.dump();
  const std::string top_up = started.order_number;

  for (const auto& [order, cents, trade_no] :
       std::vector<std::tuple<std::string, std::int64_t, std::string>>{{number, 1200, "T-burst-order"},
                                                                      {top_up, 5000, "T-burst-topup"}}) {
    // The init-captures give the lambda its own copies of the loop's bindings; before C++20 a
    // structured binding could not be captured by name.
    const auto answers = at_once(20, [&, order = order, cents = cents, trade_no = trade_no] {
      return alipay().notify({.order_number = order, .cents = cents, .trade_no = trade_no}).body;
    });
    // Copies that find the work already done must be acknowledged too, not only the one that
    // completed it.
    for (const std::string& answer : answers) EXPECT_EQ(answer, "success") << order;
    EXPECT_EQ(order_row(db(), order)["status"], 3) << order;
  }
  EXPECT_EQ(delivered(number), 1);
  // 500 at the start plus 5000 gives 5500; a second credit would show as 10500.
  EXPECT_EQ(count("SELECT money FROM user WHERE id=" + std::to_string(buyer.id)), 5500);
  // The ledger row holds the change and the balance after it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM money WHERE type=2 AND changes=5000 AND money=5500 AND user_id=" +
                  std::to_string(buyer.id)),
            1);
}

TEST_F(PayAlipay, ReturnVisitWithoutNotificationCompletesOnlyWhenTheTradeQuerySaysPaid) {
  const std::string number = paying_order("", 1500);
  const std::string visit = "/api/order/jump/" + number + "?out_trade_no=" + tag(number);

  // Not scanned yet: Alipay knows no such trade.
  shop().get(visit);
  EXPECT_GE(alipay().queries_of(number), 1);
  EXPECT_EQ(order_row(db(), number)["status"], 2);
  EXPECT_EQ(delivered(number), 0);

  // Changes what the trade query will answer. No notification is sent, so the shop can learn of
  // the payment only by asking.
  alipay().set_paid(number, 1500, "T-queried");
  // Reloading at once does not ask again: one query per order in ten seconds.
  const int asked = alipay().queries_of(number);
  shop().get(visit);
  EXPECT_EQ(alipay().queries_of(number), asked);
  EXPECT_EQ(order_row(db(), number)["status"], 2);
  // Half a second more than the ten seconds, so that the next visit is allowed to ask again.
  std::this_thread::sleep_for(std::chrono::milliseconds(10500));
  const HttpReply paid = shop().get(visit);
  EXPECT_EQ(paid.header("location"), "/#/goodsorder?order_id=" + number);
  const Json row = order_row(db(), number);
  EXPECT_EQ(row["status"], 3);
  EXPECT_EQ(row["trade_no"], "alipay|T-queried");
  EXPECT_EQ(delivered(number), 1);
}

TEST_F(PayAlipay, AnswersNotSignedByAlipayAreNotBelieved) {
  // Restores honest answers in its destructor, which also runs when an ASSERT leaves the test
  // early. Otherwise the shared fake would go on forging in later tests.
  struct Honest {
    ~Honest() { alipay().forge_answers(false); }
  } honest;
  const std::string number = place_order(shop(), "", add_key_goods(db(), 800, 1));
  alipay().forge_answers(true);
  const Json refused = pay_order(shop(), "", number, kAlipay);
  EXPECT_EQ(refused["code"], 2002) << refused.dump();
  // A refused start leaves the order as placed, so it can be paid again below.
  EXPECT_EQ(order_row(db(), number)["status"], 1);

  alipay().forge_answers(false);
  // An honest start brings the order to status 2, from where the forged trade query can be tried.
  ASSERT_EQ(pay_order(shop(), "", number, kAlipay)["code"], 0);
  alipay().set_paid(number, 800, "T-forged-query");
  alipay().forge_answers(true);
  shop().get("/api/order/jump/" + number + "?out_trade_no=" + tag(number));
  // Proves that the shop did ask. The unchanged status below then means that the answer was
  // rejected, not that no query was made.
  EXPECT_GE(alipay().queries_of(number), 1);
  EXPECT_EQ(order_row(db(), number)["status"], 2);
  EXPECT_EQ(delivered(number), 0);
}

}  // namespace
}  // namespace orvane::test
