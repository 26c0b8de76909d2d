// Balance top-up through a channel and by refill card, over real HTTP.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "api_test_support.h"

namespace orvane::test {
namespace {

// Drives the top-up endpoint both ways: type 10 redeems a refill card, other types name a payment
// channel. Requests go over HTTP, while results are read from the database and some states are
// written straight into it. The shop is shared, so each test that touches balances or orders makes
// its own buyers and filters by their ids. Amounts are in cents.
constexpr const char* kCardNotFound = "充值失败：未找到您的充值卡";

class TopUp : public SharedShopTest {
 protected:
  static void SetUpTestSuite() {
    // Global curl set-up is not thread-safe in every build, so it runs here, before a test starts
    // its threads.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // This function hides the base class one, so the shared shop is only started if it is called
    // by name.
    SharedShopTest::SetUpTestSuite();
  }
  // Returns an empty string if no card came back, so a caller can assert on it instead of indexing
  // an empty list.
  static std::string new_card(std::int64_t money) {
    Json reply = admin("/api/refill-card/create", {{"word", "tu-"}, {"money", money}, {"nub", 1}});
    EXPECT_EQ(reply["code"], 0) << reply.dump();
    return reply["data"]["list"].empty() ? std::string() : reply["data"]["list"][0].get<std::string>();
  }
  static Json redeem(const Buyer& buyer, const std::string& code) {
    return shop().api("/api/user/topup", {{"type", 10}, {"keys", code}}, buyer.token);
  }
  // Money is Json so that a test can also send text and numbers far out of range.
  static Json top_up(const Buyer& buyer, const Json& money, int channel = 20099) {
    return shop().api("/api/user/topup", {{"type", channel}, {"money", money}}, buyer.token);
  }
  static std::int64_t balance(const Buyer& buyer) {
    return scalar("SELECT money FROM user WHERE id=" + std::to_string(buyer.id));
  }
  // Gives one order id per line, each with a trailing newline, or an empty string if there is
  // none. Status 1 and 2 both count as unpaid.
  static std::string unpaid_top_ups(const Buyer& buyer, std::int64_t money) {
    return sql_text(db(), "SELECT order_id FROM orders WHERE type=2 AND status IN (1,2) AND money=" +
                              std::to_string(money) + " AND user_id=" + std::to_string(buyer.id));
  }
};

TEST_F(TopUp, CardRedeemedOnceUnderConcurrentRequests) {
  const Buyer buyer = make_buyer(shop(), "cardracer", 100);
  ASSERT_FALSE(buyer.token.empty());
  const std::string code = new_card(1234);
  ASSERT_FALSE(code.empty());

  // Sized up front, so each thread writes its own element without a lock and nothing is
  // reallocated. The index is captured by value because the loop moves on.
  std::vector<Json> replies(20);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < replies.size(); ++i)
    threads.emplace_back([&, i] { replies[i] = redeem(buyer, code); });
  for (auto& thread : threads) thread.join();
  int credited = 0;
  // The 19 losers must all get the not-found answer, as must the repeat below. None may see the
  // lockout message, so a spent card does not count like the wrong codes in the next test.
  for (const auto& reply : replies) {
    if (reply["message"] == "充值成功") {
      EXPECT_EQ(reply["code"], 0);
      ++credited;
    } else {
      EXPECT_EQ(reply["code"], 2000) << reply.dump();
      EXPECT_EQ(reply["message"], kCardNotFound);
    }
  }
  EXPECT_EQ(credited, 1);
  // 100 to begin with plus 1234 from the card, credited once.
  EXPECT_EQ(balance(buyer), 1334);
  // The text holds every ledger row of the buyer, so a second credit would add a line and fail the
  // comparison.
  EXPECT_EQ(sql_text(db(), "SELECT type, changes, money, remarks FROM money WHERE user_id=" + std::to_string(buyer.id)),
            "2|1234|1334|充值卡充值\n");
  EXPECT_EQ(sql_text(db(), "SELECT user_id, time_out IS NOT NULL FROM refill_card WHERE keys='" + code + "'"),
            std::to_string(buyer.id) + "|1\n");

  Json again = redeem(buyer, code);
  EXPECT_EQ(again["code"], 2000);
  EXPECT_EQ(again["message"], kCardNotFound);
  EXPECT_EQ(balance(buyer), 1334);
}

TEST_F(TopUp, WrongCardCodesLockTheUserOut) {
  const Buyer guesser = make_buyer(shop(), "cardguesser", 0);
  const Buyer other = make_buyer(shop(), "cardowner", 0);
  ASSERT_FALSE(guesser.token.empty());
  ASSERT_FALSE(other.token.empty());
  const std::string code = new_card(500);
  // All five guesses still get the ordinary answer; the lock shows from the sixth attempt.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(redeem(guesser, "tu-wrong" + std::to_string(i))["message"], kCardNotFound);

  // Locked: even the right code is not tried.
  Json locked = redeem(guesser, code);
  EXPECT_EQ(locked["code"], 2000);
  EXPECT_EQ(locked["message"], "充值失败：尝试次数过多，请稍后再试");
  EXPECT_EQ(balance(guesser), 0);

  // The lock belongs to the account, not the card: another buyer can redeem the same code, which
  // also shows that the locked attempt did not spend it.
  EXPECT_EQ(redeem(other, code)["message"], "充值成功");
  EXPECT_EQ(balance(other), 500);
}

TEST_F(TopUp, VisitorsAreAskedToLogIn) {
  Json reply = shop().api("/api/user/topup", {{"type", 10}, {"keys", "tu-any"}});
  EXPECT_EQ(reply["code"], 2003);
  EXPECT_EQ(reply["message"], "请登录后充值");
}

TEST_F(TopUp, AmountsOutsideTheRangeAreRefused) {
  const Buyer buyer = make_buyer(shop(), "amounttester", 0);
  ASSERT_FALSE(buyer.token.empty());
  // The last value has 20 digits and does not fit in a signed 64-bit integer, so it tests the
  // parsing as well as the limit.
  for (const Json& money : {Json(0), Json(-5), Json("abc"), Json(10000000000LL), Json("99999999999999999999")}) {
    Json reply = top_up(buyer, money);
    EXPECT_EQ(reply["code"], 2002) << money.dump();
    EXPECT_EQ(reply["message"], "充值金额不符合要求，请重新输入充值金额");
  }
  // The refusal comes before anything is stored.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE user_id=" + std::to_string(buyer.id)), 0);

  // One cent passes the checks and reaches the channel step with its order stored.
  Json cent = top_up(buyer, 1);
  EXPECT_NE(cent["message"], "充值金额不符合要求，请重新输入充值金额") << cent.dump();
  EXPECT_EQ(sql_text(db(), "SELECT goods_name, status, pay_type, time_out - time_new FROM orders "
                           "WHERE type=2 AND user_id=" + std::to_string(buyer.id)),
            "充值0.01元|1|20099|600\n");
  // Type 1 is the balance itself, which cannot pay for its own top-up.
  EXPECT_EQ(top_up(buyer, 100, 1)["message"], "无法使用余额充值余额");
}

TEST_F(TopUp, NewTopUpReplacesOnlyTheUnpaidOneOfThatAmount) {
  const Buyer buyer = make_buyer(shop(), "replacer", 0);
  ASSERT_FALSE(buyer.token.empty());
  const std::string user = std::to_string(buyer.id);
  // Each of these two rows differs from the order to be replaced in one respect: the first has the
  // same amount but status 3, the second is unpaid but for 778.
  exec("INSERT INTO orders (order_id, status, user_id, money, type) VALUES ('done-777', 3, " + user + ", 777, 2)");
  exec("INSERT INTO orders (order_id, status, user_id, money, type) VALUES ('other-778', 1, " + user + ", 778, 2)");

  top_up(buyer, 777);
  const std::string first = unpaid_top_ups(buyer, 777);
  ASSERT_FALSE(first.empty());
  // The first order went to a code-pay channel and holds a pay record.
  const std::int64_t pay = insert_row(db(), "pay", {{"status", 1}, {"money", 777}, {"time_out", 4102444800LL}});
  // The id is cut before its trailing newline; with it the WHERE clause would match no row.
  exec("UPDATE orders SET status=2, pay_id='" + std::to_string(pay) + "' WHERE order_id='" +
       first.substr(0, first.size() - 1) + "'");

  top_up(buyer, 777);
  const std::string second = unpaid_top_ups(buyer, 777);
  EXPECT_NE(second, first);
  // One newline means one unpaid order of 777, so the first has left the unpaid states.
  EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << second;
  // Its record is expired but kept: its amount stays held through the grace period.
  EXPECT_EQ(scalar("SELECT time_out <= strftime('%s','now') FROM pay WHERE id=" + std::to_string(pay)), 1);
  // Neither seeded order may change: the finished one stays at 3 and the one for another amount
  // stays open.
  EXPECT_EQ(scalar("SELECT status FROM orders WHERE order_id='done-777'"), 3);
  EXPECT_EQ(scalar("SELECT status FROM orders WHERE order_id='other-778'"), 1);
}

}  // namespace
}  // namespace orvane::test
