// Paying through xunhupay over real HTTP, with a fake xunhupay gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "api_test_support.h"
#include "fake_xunhupay.h"
#include "payment_test_support.h"
#include "payments/gateway_sign.h"

namespace orvane::test {
namespace {

// Pays orders through xunhupay over HTTP, with a FakeXunhupay creating the payments, notifying and
// answering order queries. start_payment takes a new buyer up to the shop's reply and keeps that
// reply, so a test can expect success or refusal. Besides notifications and return visits, the
// tests cover what happens around an order's end: expiry, closing with status 9, late payment and
// confirmation by the owner. Shop and fake are shared by the suite, so a changed answer mode of
// the fake lasts until it is set back.
constexpr int kXunhupay = 2;

class XunhupayPayments : public SharedShopTest {
 protected:
  // The fake must be running before its address goes into the settings. Application id and secret
  // are the same on both sides, so that each can verify the other's hashes.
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
    // The counter gives each payment a buyer of its own in the shared shop: xunhu1, xunhu2 and so
    // on.
    p.buyer = make_buyer(shop(), "xunhu" + std::to_string(++counter_), 0);
    p.goods = add_key_goods(db(), price, 3);
    p.number = place_order(shop(), p.buyer.token, p.goods);
    EXPECT_FALSE(p.number.empty());
    p.paying = pay_order(shop(), p.buyer.token, p.number, kXunhupay);
    return p;
  }
  // Needs an existing order, as value() throws on the null that order_row gives for an unknown
  // number.
  static std::int64_t status_of(const std::string& number) { return order_row(db(), number).value("status", -1); }
  // The buyer's browser coming back from the gateway, without any fields.
  static void visit_return_address(const std::string& number) {
    // Takes the address from what the shop sent when the payment was created, so the visit also
    // tests that the shop built it correctly.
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
  // rfind at position 0 is a prefix test: the buyer must be sent to the gateway's own payment
  // page.
  EXPECT_EQ(p.paying["data"].value("url", "").rfind(fake_->url() + "/pay/", 0), 0u) << p.paying.dump();
  EXPECT_EQ(fake_->created(p.number)["total_fee"], "28.5");
  EXPECT_EQ(status_of(p.number), 2);

  EXPECT_EQ(fake_->notify(p.number, "4200000100"), "success");
  const Json row = order_row(db(), p.number);
  EXPECT_EQ(row["status"], 3);
  EXPECT_EQ(row["trade_no"], "xunhupay|4200000100");
  EXPECT_EQ(deliveries_of(db(), p.number), 1);

  // The repeated notification is acknowledged but must not deliver a second key.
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
    // The mode has to be set before start_payment, because the shop asks for the creation while it
    // handles that request.
    fake_->answer_creations(c.answer);
    const Payment p = start_payment();
    EXPECT_EQ(p.paying["code"], 2002) << p.paying.dump();
    EXPECT_NE(p.paying.value("message", "").find(c.shown), std::string::npos) << p.paying.dump();
    // The reply goes to the buyer, so the merchant secret must not appear anywhere in it.
    EXPECT_EQ(p.paying.dump().find("xunhupaySecret"), std::string::npos);
    EXPECT_EQ(status_of(p.number), 1) << "the order stays as it was";
  }
  // Puts the shared fake back for later tests. The loop uses only EXPECT, so a failed check does
  // not skip this line.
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
  // The visit before the payment has already spent the order's query, so this one must leave the
  // order unpaid.
  visit_return_address(p.number);
  EXPECT_EQ(status_of(p.number), 2) << "reloaded at once: the gateway is asked again only after ten seconds";
  std::this_thread::sleep_for(std::chrono::milliseconds(10500));
  visit_return_address(p.number);
  const Json row = order_row(db(), p.number);
  EXPECT_EQ(row["status"], 3);
  EXPECT_EQ(row["trade_no"], "xunhupay|4200000200");
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
}

TEST_F(XunhupayPayments, NotificationsThatProveNothingCompleteNothing) {
  const Payment p = start_payment();
  ASSERT_EQ(p.paying["code"], 0) << p.paying.dump();
  // Lets the test give an order number unknown to the shop a genuine tag, so that the missing
  // order is what stops that case.
  const std::string tag_secret = purpose_secret(shop(), "order-tag");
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
       {{{"plugins", stranger}, {"trade_order_id", order_tag(stranger, tag_secret)}}, ""}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own transaction number, so none is taken for a repeat.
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
  // Three keys were added, and a delivered key leaves the table.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=" + std::to_string(p.goods)), 2);
}

// Expired while being paid: the minute job asks the gateway one last time.
TEST_F(XunhupayPayments, AnExpiredOrderIsAskedOnceMoreThenCompletedOrClosed) {
  const Payment paid = start_payment(3100);
  const Payment unpaid = start_payment(3200);
  ASSERT_EQ(paid.paying["code"], 0) << paid.paying.dump();
  ASSERT_EQ(unpaid.paying["code"], 0) << unpaid.paying.dump();
  // Only the gateway knows of this payment, as no notification is sent. The job has to ask before
  // it decides about the order.
  fake_->mark_paid(paid.number, "4200000700");
  // Puts both deadlines 30 seconds into the past, so that the job finds the orders expired without
  // any waiting.
  exec("UPDATE orders SET time_out=strftime('%s','now')-30 WHERE order_id IN ('" + paid.number + "','" +
       unpaid.number + "')");
  shop().command("jobs minute");
  // Waits for both results, 3 for the paid order and 9 for the unpaid one, for up to about 30
  // seconds. Waiting for one alone could check the other too early.
  for (int i = 0; i < 300 && (status_of(paid.number) != 3 || status_of(unpaid.number) != 9); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(status_of(paid.number), 3);
  EXPECT_EQ(deliveries_of(db(), paid.number), 1);
  EXPECT_EQ(status_of(unpaid.number), 9) << "closed, not deleted";
  // Three keys were added and the order had taken one from the stock; closing gives it back, which
  // makes 3 again.
  EXPECT_EQ(scalar("SELECT stock FROM goods WHERE id=" + std::to_string(unpaid.goods)), 3) << "its stock is back";

  // The buyer paid after all: the closed order still completes.
  EXPECT_EQ(fake_->notify(unpaid.number, "4200000701"), "success");
  EXPECT_EQ(status_of(unpaid.number), 3);
  EXPECT_EQ(deliveries_of(db(), unpaid.number), 1);
}

// A closed order whose stock was sold meanwhile: the late payment goes to the
// registered buyer's balance with a ledger row.
TEST_F(XunhupayPayments, ALatePaymentOfAClosedOrderWithoutStockIsCredited) {
  const Payment p = start_payment(3300);
  ASSERT_EQ(p.paying["code"], 0) << p.paying.dump();
  // Sets up the closed order and the empty stock directly, without running the job.
  exec("UPDATE orders SET status=9 WHERE order_id='" + p.number + "'");
  exec("UPDATE goods SET stock=0 WHERE id=" + std::to_string(p.goods));
  EXPECT_EQ(fake_->notify(p.number, "4200000800"), "success");
  // The order stays closed; the money goes to the buyer instead of a key.
  EXPECT_EQ(status_of(p.number), 9);
  EXPECT_EQ(scalar("SELECT money FROM user WHERE id=" + std::to_string(p.buyer.id)), 3300);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM money WHERE changes=3300 AND user_id=" + std::to_string(p.buyer.id)), 1);
  // The first notification left the order at 9, so a completed status cannot be what stops this
  // repeat. The payment itself has to be recognised, or the balance would become 6600.
  EXPECT_EQ(fake_->notify(p.number, "4200000800"), "success");
  EXPECT_EQ(scalar("SELECT money FROM user WHERE id=" + std::to_string(p.buyer.id)), 3300);
}

// The owner confirms a payment the gateway never announced: once, however
// often it is clicked, and the gateway's own later notification of the same
// payment credits nothing.
TEST_F(XunhupayPayments, ConfirmPaidCompletesOnceAndTheGatewaysLaterProofAddsNothing) {
  const Payment p = start_payment(3400);
  ASSERT_EQ(p.paying["code"], 0) << p.paying.dump();
  // Twenty confirmations at once, as if the owner kept clicking.
  const auto answers = at_once(20, [&] {
    return admin("/api/order/confirm-paid", {{"order_id", p.number}, {"trade_no", "4200000900"}}).dump();
  });
  int completed = 0;
  for (const std::string& answer : answers) completed += Json::parse(answer)["code"] == 0 ? 1 : 0;
  // Unlike repeated gateway notifications, which all read "success", only one confirmation may
  // report code 0.
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(status_of(p.number), 3);
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
  // The number typed by the owner gets the same prefix as one from the gateway, so the later
  // notification carries the same trade number as the confirmed payment.
  EXPECT_EQ(order_row(db(), p.number)["trade_no"], "xunhupay|4200000900");
  // Only the confirmation that took effect may leave a record of the owner's action.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM admin_action WHERE action='确认收款' AND target='" + p.number + "'"), 1);

  EXPECT_EQ(fake_->notify(p.number, "4200000900"), "success");
  // The buyer started with 0 and already has the key, so a credit here would pay the same money
  // out twice.
  EXPECT_EQ(scalar("SELECT money FROM user WHERE id=" + std::to_string(p.buyer.id)), 0);
  // The notification belongs to the confirmed payment and must not be kept as an unmatched one
  // either.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM unmatched_payment WHERE order_id='" + p.number + "'"), 0);
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
  // Listed in the order's detail.
  const Json log = admin("/api/admin/actions", {{"target", p.number}});
  // Must hold before the first entry is read.
  ASSERT_EQ(log["data"]["list"].size(), 1u) << log.dump();
  EXPECT_NE(log["data"]["list"][0].value("detail", "").find("4200000900"), std::string::npos);
}

}  // namespace
}  // namespace orvane::test
