// Payout accounts, withdrawal requests and their handling, over real HTTP.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "api_test_support.h"

namespace orvane::test {
namespace {

// Follows a withdrawal from payout account to request to the administrator's decision, and checks
// the user's two balances along the way. A request moves its amount from money to money_frozen and
// stores a tixian row with status 1. Approval takes the frozen amount away, sets status 2 and adds
// a ledger row; rejection gives it back and sets status 3. Amounts are in cents. The shop is
// shared, so balance checks use a buyer made for that test.
constexpr const char* kAccepted = "提现申请成功，预计24小时内处理完成，请等待管理员处理";
constexpr const char* kHandled = "改提现请求已处理";

class Withdrawals : public SharedShopTest {
 protected:
  static void SetUpTestSuite() {
    // Done before the race tests start their threads, since curl's global set-up may not be
    // thread-safe.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    SharedShopTest::SetUpTestSuite();
  }
  // A user with a balance and an Alipay payout account.
  static Buyer payee(const std::string& name, std::int64_t money) {
    Buyer b = make_buyer(shop(), name, money);
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_FALSE(b.token.empty());
    // Needed before any request: a user without a payout account is refused, whatever the balance.
    Json set = shop().api("/api/user/tixian/set", {{"tixian_ali", "ali-" + name}}, b.token);
    EXPECT_EQ(set["code"], 0) << set.dump();
    return b;
  }
  static Json request(const Buyer& b, std::int64_t money, const std::string& remarks = "") {
    return shop().api("/api/tixian/add", {{"money", money}, {"remarks", remarks}}, b.token);
  }
  // The column name is pasted into the SQL as it is, so pass a literal.
  static std::int64_t user_column(const Buyer& b, const char* column) {
    return scalar(std::string("SELECT ") + column + " FROM user WHERE id=" + std::to_string(b.id));
  }
  // Call this after a request was accepted; without rows MAX gives NULL and not an id. In a race
  // it names the newest row, not a particular caller's.
  static std::int64_t latest_request(const Buyer& b) {
    return scalar("SELECT MAX(id) FROM tixian WHERE user_id=" + std::to_string(b.id));
  }
  // True approves, false rejects. The remark given here takes the place of the user's own on the
  // stored request.
  static Json handle(std::int64_t id, bool allow, const std::string& remarks = "转账单号1") {
    return admin("/api/tixian/handle", {{"id", id}, {"allow", allow}, {"remarks", remarks}});
  }
};

TEST_F(Withdrawals, PayoutAccountsNeedALoginAndReadBack) {
  Json anonymous = shop().api("/api/user/tixian/set", {{"tixian_wx", "wx"}});
  EXPECT_EQ(anonymous["code"], 2003);
  EXPECT_EQ(anonymous["message"], "请登录后设置");
  EXPECT_EQ(shop().api("/api/user/tixian/get")["code"], 2003);

  const Buyer b = make_buyer(shop(), "wdaccounts", 0);
  Json set = shop().api("/api/user/tixian/set", {{"tixian_wx", "wx-1"}, {"code_ali", "/file/qr.png"}}, b.token);
  EXPECT_EQ(set["message"], "保存成功");
  Json got = shop().api("/api/user/tixian/get", {}, b.token);
  ASSERT_EQ(got["code"], 0) << got.dump();
  // Only two of the four fields were sent; the others read back as empty strings and are not left
  // out.
  EXPECT_EQ(got["data"], (Json{{"tixian_wx", "wx-1"}, {"tixian_ali", ""}, {"code_wx", ""}, {"code_ali", "/file/qr.png"}}));
}

TEST_F(Withdrawals, RequestFreezesTheAmountAndFixesThePayoutAfterTheFee) {
  const Buyer b = payee("wdfeecut", 20000);
  Json reply = request(b, 10001, "请尽快");
  ASSERT_EQ(reply["code"], 0) << reply.dump();
  EXPECT_EQ(reply["message"], kAccepted);
  // The whole 10001 leaves the balance, 20000 - 10001 = 9999, and is frozen in full. The fee only
  // lowers money_pay: 5 % is 500.05, which leaves 9500.95, stored as 9500.
  EXPECT_EQ(user_column(b, "money"), 9999);
  EXPECT_EQ(user_column(b, "money_frozen"), 10001);
  const Json row = sql_rows(db(), "SELECT * FROM tixian WHERE id=" + std::to_string(latest_request(b)))[0];
  EXPECT_EQ(row["money_pay"], 9500) << "5 % of 10001 withheld, the rest truncated";
  EXPECT_EQ(row["status"], 1);
  EXPECT_EQ(row["remarks"], "请尽快");
  // Stays 0 until the request is handled; the approval test expects a time here afterwards.
  EXPECT_EQ(row["time_out"], 0);

  Json mine = shop().api("/api/tixian/me", {}, b.token);
  EXPECT_EQ(mine["message"], "获取成功,返回近期100条数据");
  ASSERT_EQ(mine["data"]["list"].size(), 1u);
  EXPECT_EQ(mine["data"]["list"][0]["money"], 10001);
}

TEST_F(Withdrawals, LimitsAreInclusiveAndRefusalsChangeNothing) {
  // Enough to cover every amount below, so the limits decide and not the balance.
  const Buyer b = payee("wdlimits", 2'000'000);
  struct Case {
    std::int64_t money;
    int code;
    const char* message;
  };
  // One cent beyond either limit is refused and both limits themselves are accepted. Zero and
  // negative amounts get the same answer as one that is too small.
  const Case cases[] = {
      {500001, 2002, "单次提现金额最多允许：5000元"},
      {9999, 2002, "单次最少提现金额：100元"},
      {0, 2002, "单次最少提现金额：100元"},
      {-10000, 2002, "单次最少提现金额：100元"},
      {500000, 0, kAccepted},
      {10000, 0, kAccepted},
  };
  for (const auto& c : cases) {
    // Read again for each row, because an accepted row lowers the balance for those after it.
    const std::int64_t before = user_column(b, "money");
    Json reply = request(b, c.money);
    EXPECT_EQ(reply["code"], c.code) << c.money << " " << reply.dump();
    EXPECT_EQ(reply["message"], c.message) << c.money;
    EXPECT_EQ(user_column(b, "money"), c.code == 0 ? before - c.money : before) << c.money;
  }
  // The two accepted requests, 500000 + 10000, are pending together, so an open request does not
  // block another.
  EXPECT_EQ(user_column(b, "money_frozen"), 510000);
}

TEST_F(Withdrawals, WholeBalanceIsAcceptedAndOneCentMoreIsNot) {
  const Buyer b = payee("wdwhole", 12345);
  // One cent more than the balance. The message still shows 123.45, so nothing was deducted, and
  // the next request can take it all.
  Json over = request(b, 12346);
  EXPECT_EQ(over["code"], 2000);
  EXPECT_EQ(over["message"], "余额不足，无法完成提现，剩余余额：123.45");
  Json whole = request(b, 12345);
  ASSERT_EQ(whole["code"], 0) << whole.dump();
  EXPECT_EQ(user_column(b, "money"), 0);
  EXPECT_EQ(user_column(b, "money_frozen"), 12345);
}

TEST_F(Withdrawals, RefusedWithoutLoginSwitchOrPayoutAccount) {
  EXPECT_EQ(shop().api("/api/tixian/add", {{"money", 10000}})["message"], "未登录，请登录后进行提现");
  EXPECT_EQ(shop().api("/api/tixian/me")["message"], "未登录");

  // The balance covers the request, so the missing payout account is what gets it refused.
  const Buyer none = make_buyer(shop(), "wdnoaccount", 50000);
  Json reply = request(none, 10000);
  EXPECT_EQ(reply["code"], 2000);
  EXPECT_EQ(reply["message"], "未设置提现方式，请设置提现方式后进行提现。");
  // The answer also carries the address of the page where the account can be set.
  EXPECT_EQ(reply["data"]["url"], "/#/about/userwithdraw");
  EXPECT_EQ(user_column(none, "money"), 50000);

  // A payout QR image alone is enough.
  ASSERT_EQ(shop().api("/api/user/tixian/set", {{"code_ali", "/file/ali.png"}}, none.token)["code"], 0);
  EXPECT_EQ(request(none, 10000)["code"], 0);

  // The switch applies to the whole shared shop, so it is turned back on before the reply is
  // checked. The user still has 40000 and an account, which leaves the switch as the reason for
  // the refusal.
  ASSERT_EQ(admin("/api/info/set", {{"tixian_open", false}})["code"], 0);
  Json closed = request(none, 10000);
  ASSERT_EQ(admin("/api/info/set", {{"tixian_open", true}})["code"], 0);
  EXPECT_EQ(closed["message"], "站点未开启提现功能，请联系管理员开启");
}

TEST_F(Withdrawals, ApprovalTakesTheFrozenAmountOnceWithALedgerRow) {
  const Buyer b = payee("wdapprove", 30000);
  ASSERT_EQ(request(b, 20000)["code"], 0);
  const std::int64_t id = latest_request(b);

  Json info = admin("/api/tixian/info", {{"id", id}});
  ASSERT_EQ(info["code"], 0) << info.dump();
  // 5 % of 20000. The payout is then 19000, which the ledger remark below gives as 190.
  EXPECT_EQ(info["data"]["poundage"], 1000);
  EXPECT_EQ(info["data"]["user"]["name"], "wdapprove");
  // The user record is part of the answer, but the password and keys fields must not be in it.
  EXPECT_FALSE(info["data"]["user"].contains("password"));
  EXPECT_FALSE(info["data"]["user"].contains("keys"));

  Json done = handle(id, true);
  ASSERT_EQ(done["code"], 0) << done.dump();
  EXPECT_EQ(done["message"], "处理成功");
  // The request already took 20000 from 30000, so the approval only clears the frozen part.
  EXPECT_EQ(user_column(b, "money"), 10000);
  EXPECT_EQ(user_column(b, "money_frozen"), 0);
  const Json row = sql_rows(db(), "SELECT * FROM tixian WHERE id=" + std::to_string(id))[0];
  EXPECT_EQ(row["status"], 2);
  EXPECT_EQ(row["remarks"], "转账单号1");
  EXPECT_GT(row["time_out"].get<std::int64_t>(), 0);
  const Json ledger = sql_rows(db(), "SELECT * FROM money WHERE user_id=" + std::to_string(b.id));
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0]["type"], 4);
  EXPECT_EQ(ledger[0]["changes"], -20000);
  EXPECT_EQ(ledger[0]["money"], 10000) << "the balance after, which the approval leaves alone";
  EXPECT_EQ(ledger[0]["remarks"], "扣除手续费后到账后：190");

  // Handled once: the frozen balance no longer covers it, so that is the answer.
  Json again = handle(id, false);
  EXPECT_EQ(again["code"], 2002);
  EXPECT_EQ(again["message"], "数据异常，用户冻结余额小于提现余额，请联系软件作者");
  EXPECT_EQ(user_column(b, "money"), 10000);
}

TEST_F(Withdrawals, RejectionReturnsTheFullAmountNotThePayout) {
  const Buyer b = payee("wdreject", 10001);
  ASSERT_EQ(request(b, 10001)["code"], 0);
  // A second pending request keeps money frozen, so a repeat meets the state check.
  exec("UPDATE user SET money_frozen=money_frozen+50000 WHERE id=" + std::to_string(b.id));
  const std::int64_t id = latest_request(b);
  Json done = handle(id, false, "账号错误");
  ASSERT_EQ(done["code"], 0) << done.dump();
  // All 10001 comes back, not the 9500 that would have been paid out. Of the 60001 frozen, 50000
  // remains.
  EXPECT_EQ(user_column(b, "money"), 10001);
  EXPECT_EQ(user_column(b, "money_frozen"), 50000);
  EXPECT_EQ(scalar("SELECT status FROM tixian WHERE id=" + std::to_string(id)), 3);
  // A rejection leaves no ledger row, unlike an approval.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM money WHERE user_id=" + std::to_string(b.id)), 0);

  // Asks for the opposite decision. The 50000 still frozen covers the amount, so the refusal has
  // to come from the request's own state.
  Json again = handle(id, true);
  EXPECT_EQ(again["code"], 2002);
  EXPECT_EQ(again["message"], kHandled);
  EXPECT_EQ(user_column(b, "money"), 10001);
  EXPECT_EQ(user_column(b, "money_frozen"), 50000);

  // An id of 0 is refused as invalid, while a well-formed id without a row gets a different
  // message.
  EXPECT_EQ(handle(0, true)["message"], "审核id错误");
  EXPECT_EQ(handle(99999999, true)["message"], "未找到要处理提现的订单");
}

TEST_F(Withdrawals, AdministratorListFiltersAndSorts) {
  const Buyer b = payee("wdlist", 100000);
  // 20000 is sent last, so it is the request approved below, leaving 10000 and 30000 pending.
  for (std::int64_t money : {10000, 30000, 20000}) ASSERT_EQ(request(b, money)["code"], 0);
  ASSERT_EQ(handle(latest_request(b), true)["code"], 0);

  Json pending = admin("/api/tixian/select", {{"user_id", b.id}, {"status", 1}, {"order", "money"}, {"desc", false}});
  ASSERT_EQ(pending["code"], 0) << pending.dump();
  ASSERT_EQ(pending["data"]["nub"], 2);
  // Ascending by amount. The default order, newest first, would put 30000 on top.
  EXPECT_EQ(pending["data"]["list"][0]["money"], 10000);
  EXPECT_EQ(pending["data"]["list"][1]["money"], 30000);
  // Without a status filter the approved request is listed too.
  Json newest = admin("/api/tixian/select", {{"user_id", b.id}});
  EXPECT_EQ(newest["data"]["list"][0]["money"], 20000) << "newest first by default";
  // A sort name that is not a plain column is answered with an error.
  EXPECT_EQ(admin("/api/tixian/select", {{"order", "money;DROP TABLE tixian"}})["code"], 2000);
  // A buyer's login is not enough for the administrator endpoints; both answer 2001.
  EXPECT_EQ(shop().api("/api/tixian/select", {}, b.token)["code"], 2001);
  EXPECT_EQ(shop().api("/api/tixian/handle", {{"id", 1}, {"allow", true}}, b.token)["code"], 2001);
}

TEST_F(Withdrawals, ConcurrentRequestsNeverPassTheBalance) {
  // Covers 25 of the 50 requests exactly, so a single one too many would push the balance below
  // zero.
  const Buyer b = payee("wdrace", 250000);
  std::vector<Json> replies(50);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < replies.size(); ++i) threads.emplace_back([&, i] { replies[i] = request(b, 10000); });
  for (auto& thread : threads) thread.join();
  int accepted = 0;
  for (const auto& reply : replies) {
    if (reply["code"] == 0) {
      ++accepted;
    } else {
      EXPECT_EQ(reply["code"], 2000) << reply.dump();
      // Only the beginning is compared, because the message ends with the remaining balance.
      EXPECT_EQ(reply["message"].get<std::string>().rfind("余额不足", 0), 0u) << reply.dump();
    }
  }
  EXPECT_EQ(accepted, 25);
  // The balances and the row count have to agree with the replies: 25 rows of 10000 make the
  // 250000 frozen.
  EXPECT_EQ(user_column(b, "money"), 0);
  EXPECT_EQ(user_column(b, "money_frozen"), 250000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tixian WHERE user_id=" + std::to_string(b.id)), 25);
}

TEST_F(Withdrawals, ConcurrentHandlingsMoveMoneyOnce) {
  const Buyer b = payee("wdhandlers", 40000);
  ASSERT_EQ(request(b, 30000)["code"], 0);
  const std::int64_t id = latest_request(b);
  std::vector<Json> replies(20);
  std::vector<std::thread> threads;
  // Half approve, half reject: exactly one of them decides.
  for (std::size_t i = 0; i < replies.size(); ++i) threads.emplace_back([&, i] { replies[i] = handle(id, i % 2 == 0); });
  for (auto& thread : threads) thread.join();
  int done = 0;
  // Losers are only required not to answer 0. Their message is left open, since a late call can
  // fail on the frozen balance or on the request's state.
  for (const auto& reply : replies) done += reply["code"] == 0 ? 1 : 0;
  EXPECT_EQ(done, 1);
  EXPECT_EQ(user_column(b, "money_frozen"), 0);
  const std::int64_t status = scalar("SELECT status FROM tixian WHERE id=" + std::to_string(id));
  // Either side may win the race, so the stored status picks the expected result. Approval leaves
  // 40000 - 30000 = 10000 and one ledger row; rejection restores 40000 and writes none.
  EXPECT_EQ(user_column(b, "money"), status == 2 ? 10000 : 40000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM money WHERE user_id=" + std::to_string(b.id)), status == 2 ? 1 : 0);
}

}  // namespace
}  // namespace orvane::test
