// Code-pay over real HTTP: unique amounts, the phone's reports and outside
// records with their call-backs.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <set>

#include "api_test_support.h"
#include "loopback_server.h"
#include "payment_test_support.h"
#include "util/digest.h"

namespace orvane::test {
namespace {

// Drives the shop over HTTP as buyer, phone and administrator, and checks how a reported amount
// finds its payment. An order waits at status 2 and moves to 3 when the phone reports the right
// package with the exact amount asked for, so the amount itself identifies the order. CodePayTest
// shares one shop and database between its tests, so each test there uses prices of its own; a
// pending amount left by another would shift the expected ones. CodePayOwnShopTest has a separate
// shop for silent phones, restarts and changed settings.
constexpr const char* kWeChat = "com.tencent.mm";
// The channel number is 10000 plus the pay_app id: row 2 is 10002, and the row with id 50 further
// down is 10050.
constexpr int kWeChatChannel = 10002;  // seed pay_app row 2

// Integer arithmetic keeps the text exact: 1001 gives 10.01 and 29 gives 0.29, with the cents
// padded to two digits. Expects zero or more.
std::string yuan(std::int64_t cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return text;
}

// What the owner's phone client sends.
struct Phone {
  // Held by reference, so a Phone must not outlive its shop.
  const Shop& shop;
  void beat() const { shop.api("/api/Kelpay/bind", {{"key", web_setting(shop, "kelpay_key")}}); }
  // Sends its arguments unchanged, so a test can pass a wrong key or a malformed amount.
  Json report(const std::string& packages, const std::string& money, const std::string& key) const {
    return shop.api("/api/Kelpay/pay", {{"key", key}, {"packages", packages}, {"money", money}});
  }
};

// SetUpTestSuite opens the channel once, while SetUp renews the heartbeat before each test.
// Buyers, orders and pending amounts stay in the database from one test to the next.
class CodePayTest : public SharedShopTest {
 protected:
  static void SetUpTestSuite() {
    SharedShopTest::SetUpTestSuite();
    exec("UPDATE pay_app SET open=1, code='https://qr.example/wx.png' WHERE id=2");
  }
  // Without a beat the shop answers that code-pay is offline, as
  // ChannelIsRefusedWhileThePhoneIsSilent shows.
  void SetUp() override { phone().beat(); }
  static Phone phone() { return Phone{shop()}; }
  static std::string key() { return web_setting(shop(), "kelpay_key"); }
  static std::int64_t status_of(const std::string& number) { return order_row(db(), number).value("status", -1); }

  struct Paying {
    Buyer buyer;
    std::string number;
    Json reply;
  };
  // Makes a new buyer for each order, which keeps several orders at one price clear of the pending
  // cap per buyer. It returns a value and so cannot use ASSERT; callers assert on the reply
  // themselves.
  static Paying order_and_pay(std::int64_t goods, int channel = kWeChatChannel) {
    Paying p;
    p.buyer = make_buyer(shop(), "cpbuyer" + std::to_string(++counter_), 0);
    p.number = place_order(shop(), p.buyer.token, goods);
    EXPECT_FALSE(p.number.empty());
    p.reply = pay_order(shop(), p.buyer.token, p.number, channel);
    return p;
  }
  // Static because each test gets a new fixture object, while buyer names must stay unique in the
  // shared database.
  static int counter_;
};
int CodePayTest::counter_ = 0;

TEST_F(CodePayTest, SamePriceGetsDistinctAmountsAndEachReportCompletesItsOwnOrder) {
  const std::int64_t goods = add_key_goods(db(), 1000, 5);
  std::vector<Paying> buyers;
  for (int i = 0; i < 3; ++i) buyers.push_back(order_and_pay(goods));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(buyers[i].reply["code"], 0) << buyers[i].reply.dump();
    // The price goes up one cent for each amount already held: 1000, 1001, 1002.
    EXPECT_EQ(buyers[i].reply["data"]["money"], 1000 + i);
    EXPECT_EQ(buyers[i].reply["data"]["code"], "https://qr.example/wx.png");
    EXPECT_EQ(order_row(db(), buyers[i].number)["pay_id"], std::to_string(buyers[i].reply["data"]["id"].get<long long>()));
    EXPECT_EQ(status_of(buyers[i].number), 2);
  }

  // Reports that must complete nothing.
  const std::string wrong_key(key().size(), 'x');
  // The amount is pending and the key has the right length, so the refusal comes from the key's
  // content.
  EXPECT_EQ(phone().report(kWeChat, "10.01", wrong_key)["message"], "支付失败");
  // 10.01 is pending for WeChat, so the package must match as well as the amount.
  EXPECT_EQ(phone().report("com.tencent.mobileqq", "10.01", key())["message"], "匹配订单失败");
  // One cent past 10.02, the highest amount handed out.
  EXPECT_EQ(phone().report(kWeChat, "10.03", key())["message"], "匹配订单失败");
  // Rounding or cutting 10.015 to cents would give 10.02 or 10.01, and both are pending, so the
  // text must be rejected rather than adjusted.
  EXPECT_EQ(phone().report(kWeChat, "10.015", key())["message"], "匹配订单失败");
  for (const auto& b : buyers) EXPECT_EQ(status_of(b.number), 2);

  // Each amount completes exactly its own order.
  std::set<int> paid;
  // Paid out of creation order: matching the oldest record would complete the wrong order at once.
  // After the first report order 1 is at 3, and orders 0 and 2 are still at 2.
  for (int i : {1, 0, 2}) {
    EXPECT_EQ(phone().report(kWeChat, yuan(1000 + i), key())["message"], "订单支付成功！");
    paid.insert(i);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(status_of(buyers[j].number), paid.count(j) ? 3 : 2) << i << " " << j;
  }
  for (const auto& b : buyers) EXPECT_EQ(deliveries_of(db(), b.number), 1);
}

// In binary floating point 0.29 times 100 falls just under 29, and truncation would make it 28, so
// the match depends on an exact conversion of the text.
TEST_F(CodePayTest, ReportInYuanTextMatchesExactCents) {
  const Paying p = order_and_pay(add_key_goods(db(), 29, 1));
  ASSERT_EQ(p.reply["data"]["money"], 29) << p.reply.dump();
  EXPECT_EQ(phone().report(kWeChat, "0.29", key())["message"], "订单支付成功！");
  EXPECT_EQ(status_of(p.number), 3);
}

TEST_F(CodePayTest, SameReportSentTenTimesAtOnceCompletesOnce) {
  const Paying p = order_and_pay(add_key_goods(db(), 3300, 5));
  ASSERT_EQ(p.reply["data"]["money"], 3300) << p.reply.dump();
  // The ten reports race for one pending record. One may claim it and the others must find it
  // taken, or the order would be delivered again.
  const auto answers = at_once(10, [this] { return phone().report(kWeChat, "33.00", key()).value("message", ""); });
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "订单支付成功！"), 1);
  EXPECT_EQ(status_of(p.number), 3);
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
}

TEST_F(CodePayTest, TopUpThroughCodePayCreditsOnce) {
  const Buyer buyer = make_buyer(shop(), "cptopup", 0);
  const StartedTopUp top_up = start_top_up(shop(), buyer, kWeChatChannel, 4400);
  ASSERT_EQ(top_up.reply["code"], 0) << top_up.reply.dump();
  // Taken from the reply, because the amount asked for is what the phone sees and may lie above
  // the price.
  const std::string paid = yuan(top_up.reply["data"]["money"]);
  EXPECT_EQ(phone().report(kWeChat, paid, key())["message"], "订单支付成功！");
  EXPECT_EQ(phone().report(kWeChat, paid, key())["message"], "匹配订单失败");
  const Json user = sql_rows(db(), "SELECT money FROM user WHERE id=" + std::to_string(buyer.id));
  // The buyer began with 0, so a second credit would show as 8800.
  EXPECT_EQ(user[0]["money"], 4400);
}

// A call-back receiver that drops the first connections without answering.
class CallBackServer {
 public:
  explicit CallBackServer(int failures)
      : failures_(failures), server_([this](int client) {
          auto call = read_call(client);
          if (!call) return;
          // Counts first, then compares: with failures_ at 2, calls 1 and 2 are dropped and call 3
          // gets the answer. A connection without a readable call was left out of the count above.
          if (++calls_ <= failures_) {
            ::shutdown(client, SHUT_RDWR);
            return;
          }
          send_answer(client, 200, "success", "text/plain");
        }) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/notify"; }
  int calls() const { return calls_; }

 private:
  int failures_;
  // Atomic because the handler raises it while the test thread reads it.
  std::atomic<int> calls_{0};
  // Declared last, so that failures_ and calls_ exist before the handler can run and are destroyed
  // after the server.
  LoopbackServer server_;
};

TEST_F(CodePayTest, OutsideRecordCallsBackOnceAfterFailedAttempts) {
  CallBackServer receiver(2);
  const Json info{{"trade", "T-1"}};
  const Json made = admin("/api/Kelpay/new", {{"type", kWeChat}, {"money", 5100}, {"call_back_url", receiver.url()},
                                              {"call_back_info", info.dump()}});
  ASSERT_EQ(made["code"], 0) << made.dump();
  ASSERT_EQ(made["data"]["money"], 5100);
  EXPECT_EQ(phone().report(kWeChat, "51.00", key())["message"], "支付成功");
  // Two dropped attempts plus the answered one. The count is read as soon as the report returns,
  // so the retries must finish before the phone gets its reply.
  EXPECT_EQ(receiver.calls(), 3);
  EXPECT_EQ(phone().report(kWeChat, "51.00", key())["message"], "匹配订单失败");
  // The repeated report matches nothing and therefore triggers no further call-back.
  EXPECT_EQ(receiver.calls(), 3);
}

TEST_F(CodePayTest, OutsideRecordsAreTheAdministratorsAndCallBackOverHttpOnly) {
  const Json params{{"type", kWeChat}, {"money", 5200}, {"call_back_url", "file:///etc/passwd"}, {"call_back_info", "{}"}};
  EXPECT_EQ(admin("/api/Kelpay/new", params)["message"], "参数错误：回调地址必须是http或https地址");
  Json from_buyer = params;
  // With an acceptable address, the refusal below comes from the buyer's token and not from the
  // URL check.
  from_buyer["call_back_url"] = "http://127.0.0.1:9/";
  const Buyer buyer = make_buyer(shop(), "cpnew", 0);
  EXPECT_NE(shop().api("/api/Kelpay/new", from_buyer, buyer.token)["code"], 0);
  // Neither refused request may leave a record, since a record would hold an amount.
  EXPECT_TRUE(sql_rows(db(), "SELECT id FROM pay WHERE money=5200").empty());
}

class CodePayOwnShopTest : public ShopFixture, public ::testing::Test {};

TEST_F(CodePayOwnShopTest, ChannelIsRefusedWhileThePhoneIsSilent) {
  // The channel is open, so the refusal below comes from the missing heartbeat.
  insert_row(shop_db(shop), "pay_app", {{"id", 50}, {"open", 1}, {"code", ""}, {"name", "测试"}, {"packages", "com.example.pay"}});
  const Buyer buyer = make_buyer(shop, "cpoffline", 0);
  const std::string number = place_order(shop, buyer.token, add_key_goods(shop_db(shop), 700, 1));
  const Json reply = pay_order(shop, buyer.token, number, 10050);
  EXPECT_EQ(reply["code"], 2000);
  EXPECT_EQ(reply["message"], "码支付离线，请联系管理员");
  EXPECT_EQ(reply["data"]["msg"], "码支付离线，请联系管理员");
  EXPECT_FALSE(reply["data"].value("url", "").empty());
  // The refused attempt leaves the order at 1 instead of moving it to 2, where it would wait for a
  // report.
  EXPECT_EQ(order_row(shop_db(shop), number)["status"], 1);
  EXPECT_EQ(shop.api("/api/Kelpay/state")["data"]["heart"], false);
}

// WebConf changes while the shop is stopped, then it starts again.
void edit_web_conf(Shop& shop, const Json& changes) {
  shop.stop();
  edit_settings_document(shop, "WebConf", changes);
  // A failure here ends this helper, not the test that called it.
  ASSERT_TRUE(shop.start());
}

// Runs the minute job from the console and waits until it reported.
void run_minute_job(Shop& shop) {
  const std::string done = "已执行分钟级任务";
  // Earlier runs leave their line in the output, so a new run shows as a higher count, not as the
  // presence of the line.
  const auto reports = [&] {
    const std::string out = shop.output();
    std::size_t count = 0;
    for (auto at = out.find(done); at != std::string::npos; at = out.find(done, at + 1)) ++count;
    return count;
  };
  // Must be read before the command is sent; read later, it could already include this run and the
  // wait would see no change.
  const std::size_t before = reports();
  shop.command("jobs minute");
  // Up to 1200 pauses of 100 ms, two minutes in all.
  for (int i = 0; i < 1200 && reports() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GT(reports(), before) << shop.output();
}

// A robot's channel needs no phone. Holding every amount above the price
// makes the channel busy; it never offers an amount below the price.
TEST_F(CodePayOwnShopTest, BusyPriceNeverYieldsAnAmountBelowThePrice) {
  // With a limit of 2, the price 1000 yields 1000 and 1001 and is then used up.
  edit_web_conf(shop, {{"kelpay_max", 2}});
  const std::string token = shop.admin_token();
  const Json params{{"type", "wxid_robot"}, {"money", 1000}, {"call_back_url", "http://127.0.0.1:9/"}, {"call_back_info", "{}"}};
  std::vector<Json> amounts;
  // Data without a money field yields null, which fails the comparisons below.
  for (int i = 0; i < 2; ++i) amounts.push_back(shop.api("/api/Kelpay/new", params, token)["data"].value("money", Json()));
  EXPECT_EQ(amounts[0], 1000);
  EXPECT_EQ(amounts[1], 1001);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(shop.api("/api/Kelpay/new", params, token)["message"], "当前支付渠道繁忙，请稍后再付款");
  EXPECT_EQ(sql_scalar(shop_db(shop), "SELECT COUNT(*) FROM pay WHERE money_pay<1000"), 0);

  // Expired a minute ago: inside the grace period the amount stays held.
  sql_rows(shop_db(shop), "UPDATE pay SET time_out=strftime('%s','now')-60 WHERE money_pay=1001");
  // Running the job here shows that it spares a record 60 seconds past its time, not merely that
  // nobody cleaned up yet.
  run_minute_job(shop);
  EXPECT_EQ(shop.api("/api/Kelpay/new", params, token)["message"], "当前支付渠道繁忙，请稍后再付款");
  // Past the grace period the minute job frees it.
  sql_rows(shop_db(shop), "UPDATE pay SET time_out=1 WHERE money_pay=1001");
  run_minute_job(shop);
  // 1001 comes back and not 1000, because the first record still holds the price itself.
  EXPECT_EQ(shop.api("/api/Kelpay/new", params, token)["data"].value("money", Json()), 1001);
}

// The heartbeat needs the bind key, as reports do.
TEST_F(CodePayOwnShopTest, HeartbeatWithoutTheKeyDoesNotBringTheChannelOnline) {
  // Both routes refuse an empty and a wrong key. The state is read as well, so a beat that counted
  // despite its error reply would show.
  for (const std::string& wrong : {std::string(), std::string("wrong-key")}) {
    EXPECT_NE(shop.api("/api/Kelpay/bind", {{"key", wrong}})["code"], 0);
    EXPECT_NE(shop.api("/api/Kelpay/band", {{"key", wrong}})["code"], 0);
    EXPECT_EQ(shop.api("/api/Kelpay/state")["data"]["heart"], false);
  }
  // Success with the right key shows that the refusals above came from the keys.
  EXPECT_EQ(shop.api("/api/Kelpay/band", {{"key", web_setting(shop, "kelpay_key")}})["message"], "true");
  EXPECT_EQ(shop.api("/api/Kelpay/state")["data"]["heart"], true);
}

// The site's log-in-only switch keeps visitors out, never the phone.
TEST_F(CodePayOwnShopTest, PhoneRoutesWorkWithForceLoginAccess) {
  edit_web_conf(shop, {{"force_login_access", true}});
  // A visitor's request that is blocked proves the switch is active before the phone's routes are
  // tried.
  EXPECT_EQ(shop.api("/api/Kelpay/state")["code"], 2003) << "the site is for logged-in visitors";
  const std::string key = web_setting(shop, "kelpay_key");
  EXPECT_EQ(shop.api("/api/Kelpay/bind", {{"key", key}})["message"], "true");
  const Json conf = shop.get("/api/Kelpay/conf").json();
  EXPECT_EQ(conf.value("payurl", ""), "pay") << conf.dump();
  EXPECT_EQ(shop.get("/-" + key).status, 302);

  const std::string token = shop.admin_token();
  CallBackServer receiver(0);
  const Json made = shop.api("/api/Kelpay/new", {{"type", "wxid_robot"}, {"money", 4321}, {"call_back_url", receiver.url()},
                                                 {"call_back_info", "{}"}}, token);
  ASSERT_EQ(made["code"], 0) << made.dump();
  // The report carries the bind key and no token; 43.21 matches the 4321 cents of the record.
  EXPECT_EQ(shop.api("/api/Kelpay/pay", {{"key", key}, {"packages", "wxid_robot"}, {"money", "43.21"}})["message"],
            "支付成功");
  EXPECT_EQ(receiver.calls(), 1);
}

TEST_F(CodePayTest, AReportOfAnAmountNobodyWasAskedIsKeptUnmatched) {
  const Paying p = order_and_pay(add_key_goods(db(), 7770, 1));
  ASSERT_EQ(p.reply["data"]["money"], 7770) << p.reply.dump();
  // One cent above and one below the pending 7770: neither may pass as close enough.
  for (const char* other : {"77.71", "77.69"}) {
    EXPECT_EQ(phone().report(kWeChat, other, key())["message"], "匹配订单失败");
    // Index 4 is the last digit, so 77.71 gives 7771 and 77.69 gives 7769.
    const std::int64_t cents = other[4] == '1' ? 7771 : 7769;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unmatched_payment WHERE status=0 AND money=" + std::to_string(cents) +
                     " AND pay_name='" + kWeChat + "'"),
              1)
        << other;
  }
  EXPECT_EQ(status_of(p.number), 2);
  EXPECT_EQ(phone().report(kWeChat, "77.70", key())["message"], "订单支付成功！");
}

// A record that expired a moment ago keeps its amount: the next buyer of the
// price gets another, and the late report completes the first order.
TEST_F(CodePayTest, ALateReportInsideTheGracePeriodCompletesItsOwnOrder) {
  const std::int64_t goods = add_key_goods(db(), 6600, 3);
  const Paying first = order_and_pay(goods);
  ASSERT_EQ(first.reply["data"]["money"], 6600) << first.reply.dump();
  // Moves the expiry 120 seconds into the past instead of waiting for it.
  exec("UPDATE pay SET time_out=strftime('%s','now')-120 WHERE id=" + std::to_string(first.reply["data"]["id"].get<long long>()));
  const Paying second = order_and_pay(goods);
  ASSERT_EQ(second.reply["code"], 0) << second.reply.dump();
  // If 6600 were given out twice, the late report of 66.00 could belong to either order.
  EXPECT_EQ(second.reply["data"]["money"], 6601) << "an amount in its grace period was given out again";

  EXPECT_EQ(phone().report(kWeChat, "66.00", key())["message"], "订单支付成功！");
  EXPECT_EQ(status_of(first.number), 3);
  EXPECT_EQ(status_of(second.number), 2);
  EXPECT_EQ(deliveries_of(db(), first.number), 1);
}

// One buyer cannot hold every amount of a price.
TEST_F(CodePayTest, OneBuyerHoldsAtMostThePendingCap) {
  const Buyer buyer = make_buyer(shop(), "cpcap", 0);
  std::vector<Json> replies;
  // The prices lie 100 cents apart, so the orders do not compete for amounts and the fourth
  // refusal points to the buyer's cap of three.
  for (std::int64_t price : {8101, 8201, 8301, 8401}) {
    const std::string number = place_order(shop(), buyer.token, add_key_goods(db(), price, 1));
    replies.push_back(pay_order(shop(), buyer.token, number, kWeChatChannel));
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(replies[i]["code"], 0) << replies[i].dump();
  EXPECT_NE(replies[3]["code"], 0) << replies[3].dump();
  // The refused fourth attempt leaves no record and so holds no amount.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pay WHERE user_id=" + std::to_string(buyer.id)), 3);
}

// Asking again for the same order hands out the same amount, not another.
TEST_F(CodePayTest, PayingTheSameOrderAgainKeepsItsAmount) {
  const Buyer buyer = make_buyer(shop(), "cpagain", 0);
  const std::string number = place_order(shop(), buyer.token, add_key_goods(db(), 8800, 1));
  const Json once = pay_order(shop(), buyer.token, number, kWeChatChannel);
  const Json twice = pay_order(shop(), buyer.token, number, kWeChatChannel);
  ASSERT_EQ(once["code"], 0) << once.dump();
  ASSERT_EQ(twice["code"], 0) << twice.dump();
  EXPECT_EQ(once["data"]["money"], twice["data"]["money"]);
  // An equal id shows that the pending record was reused; a second one would hold a further
  // amount.
  EXPECT_EQ(once["data"]["id"], twice["data"]["id"]);
}

// /api/order/res: the shop's keys complete nothing; the order's own
// signature completes it once.
TEST_F(CodePayTest, OrderResultNeedsTheOrdersOwnSignature) {
  const Paying p = order_and_pay(add_key_goods(db(), 9100, 1));
  ASSERT_EQ(p.reply["code"], 0) << p.reply.dump();
  // The bind key, a secret meant for another purpose and an empty text are each sent as key, with
  // no sign.
  for (const std::string& bare : {key(), purpose_secret(shop(), "order-tag"), std::string()}) {
    const Json answer = shop().api("/api/order/res", {{"order_id", p.number}, {"key", bare}});
    EXPECT_NE(answer["code"], 0) << answer.dump();
    EXPECT_EQ(status_of(p.number), 2);
  }
  // The HMAC covers the order number, a colon and the amount in cents, which ties the signature to
  // this order at 9100. Its secret is the order-callback one, not the order-tag secret refused
  // above.
  const std::string sign = hmac_sha256_hex(purpose_secret(shop(), "order-callback"), p.number + ":9100");
  // Twenty identical signed calls race, and one of them may move the order from 2 to 3 and
  // deliver.
  const auto answers = at_once(20, [&] {
    return shop().api("/api/order/res", {{"order_id", p.number}, {"sign", sign}}).value("message", "");
  });
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "订单支付成功！"), 1);
  EXPECT_EQ(status_of(p.number), 3);
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
  // The phone's later report of the same order finds it paid: kept, never delivered twice.
  phone().report(kWeChat, "91.00", key());
  EXPECT_EQ(deliveries_of(db(), p.number), 1);
}

}  // namespace
}  // namespace orvane::test
