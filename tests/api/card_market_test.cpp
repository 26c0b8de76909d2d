// The residual-card market over real HTTP: listing, search, reservation,
// payment, expiry, price cuts, the after-sale window and settlement.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "api_test_support.h"

namespace orvane::test {
namespace {

// Compared against whole messages, so the wording must match the program's reply exactly; it is
// what a buyer or guest gets while someone else holds the reservation.
constexpr const char* kTaken = "已被他人拍下，暂时无法下单，耐心等待一会还有机会";
// Seven characters at two bytes each, above the minimum of ten that the length cases in the
// listing test probe.
constexpr const char* kDescription = "十个字节的介绍";  // 14 GBK bytes

// Counts matches that do not overlap, since each search resumes after the previous match. The part
// must not be empty, or the search position would stop advancing and the loop would not end.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// All tests here share one running shop and one database, so rows, settings and printed output
// from earlier tests are still present. That is why each test registers users under names of its
// own, filters its queries by user or card id, and puts a changed setting back before it can fail.
class CardMarket : public SharedShopTest {
 protected:
  // The one value a query selects, as text.
  static std::string one_text(const std::string& sql) {
    // The helper returns rows as lines; dropping the trailing newline lets a single value be
    // compared with a plain string.
    std::string text = sql_text(db(), sql);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // This hides the base class's function of the same name, which GoogleTest would then not call by
  // itself, so the base setup is called explicitly. It has to run before the admin call, which
  // needs the started shop. The fee of 5 set here is what the settlement amounts further down rely
  // on.
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    SharedShopTest::SetUpTestSuite();
    EXPECT_EQ(admin("/api/info/set", {{"canka_poundage", "5"}})["code"], 0);
  }
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. The name has
  // to be new within the suite, and money is in cents.
  static Buyer user(const std::string& name, std::int64_t money = 0) {
    Buyer b = make_buyer(shop(), name, money);
    EXPECT_FALSE(b.token.empty()) << name;
    return b;
  }
  // A complete set of fields that passes the checks, so a test names just what differs; extra
  // replaces fields of the same name and adds new ones, such as the id for an edit. The price cut
  // is 0 by default, so hourly jobs run by one test leave the prices of other tests' cards alone.
  static Json listing(const Json& extra = Json::object()) {
    Json fields = {{"keys", "KEY-TEXT-1"}, {"remarks", kDescription}, {"money", 1000}, {"money_cut", 0},
                   {"auto_hide", 24}};
    fields.update(extra);
    return fields;
  }
  static Json sell(const Buyer& seller, const Json& fields) { return shop().api("/api/canka/sold", fields, seller.token); }
  // Lists a card and returns its id.
  static std::int64_t listed(const Buyer& seller, const Json& extra = Json::object()) {
    Json reply = sell(seller, listing(extra));
    EXPECT_EQ(reply["code"], 0) << reply.dump();
    // The id is read from the table as the seller's highest, which holds as long as one seller
    // does not list from several threads at once.
    return scalar("SELECT MAX(id) FROM canka WHERE user_id=" + std::to_string(seller.id));
  }
  // An empty token makes this a guest's order, and then info must carry the contact text; a
  // logged-in buyer can leave it empty.
  static Json buy(const std::string& token, std::int64_t card, const std::string& info = "") {
    return shop().api("/api/canka/buy", {{"id", card}, {"info", info}}, token);
  }
  // Type 1 pays from the buyer's balance, so the buyer needs at least the card's price.
  static Json pay(const std::string& token, const Json& order_id) {
    return shop().api("/api/order/pay", {{"order_id", order_id}, {"type", 1}}, token);
  }
  // The values the tests walk through: 1 on sale, 2 reserved by an order, 3 paid, 4 under
  // complaint, 5 settled. An expired or missing order takes a card from 2 back to 1.
  static std::int64_t card_status(std::int64_t card) {
    return scalar("SELECT status FROM canka WHERE id=" + std::to_string(card));
  }
  static std::int64_t balance(const Buyer& b) { return scalar("SELECT money FROM user WHERE id=" + std::to_string(b.id)); }
  // Runs one level of periodic jobs through the console and waits for its report. The ASSERT
  // inside leaves just this function, so on a timeout the calling test records the failure but
  // carries on.
  static void run_level(const std::string& level, const std::string& done_text) {
    const std::string done = "已执行" + done_text;
    // The output accumulates over the whole suite, so the count is taken before the command is
    // sent. With two hourly reports already printed, the loop waits for the third instead of
    // accepting an old one.
    const std::size_t before = occurrences(shop().output(), done);
    shop().command("jobs " + level);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (occurrences(shop().output(), done) == before) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no report from jobs " << level;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // A card bought and paid from the balance; the order number.
  static std::string sold_card(const Buyer& seller, const Buyer& buyer, std::int64_t& card) {
    // The id goes out through the parameter because the return value is the order number.
    // Afterwards the buyer has 1000 less, while the seller's balance is still unchanged.
    card = listed(seller);
    Json order = buy(buyer.token, card);
    EXPECT_EQ(order["code"], 0) << order.dump();
    Json paid = pay(buyer.token, order["data"]["order_id"]);
    EXPECT_EQ(paid["code"], 0) << paid.dump();
    return order["data"]["order_id"];
  }
};

TEST_F(CardMarket, ListingChecksComeInOrder) {
  // The fields are valid here, so the refusal can come just from the missing login.
  EXPECT_EQ(shop().api("/api/canka/sold", listing())["code"], 2003);
  const Buyer seller = user("ckchecks");
  struct Case {
    Json fields;
    int code;
    const char* message;
  };
  const char* hours = "自动下架时间请输入1-120之间的整数";
  const char* price = "出售价格异常，请重新设置价格";
  const char* short_text = "介绍内容过短，请输入更详细一些的介绍";
  const char* picture = "残卡图片只能使用本站上传的图片";
  // Each row overrides fields of a valid listing, so a refusal is due to the fields named. The
  // pairs sit on the limits: 0 and 121 hours fail while 1 and 120 pass, a price of 1000000000
  // fails while 999999999 passes, and nine bytes of text fail while ten pass. Five Chinese
  // characters pass too, so the length is not counted in characters. The first accepted row must
  // stay the one with one hour, because the row check below reads it.
  const Case cases[] = {
      {{{"auto_hide", 0}}, 2002, hours},
      {{{"auto_hide", 121}}, 2002, hours},
      {{{"keys", ""}}, 2002, "出售卡密内容不能为空"},
      {{{"money_cut", -1}}, 2002, "降价金额不能为负数"},
      {{{"remarks", "123456789"}}, 2002, short_text},
      {{{"money", 0}}, 2002, price},
      {{{"money", 1000000000}}, 2002, price},
      {{{"images1", "/file/page.svg"}}, 2002, picture},
      {{{"images2", "javascript:alert(1)"}}, 2002, picture},
      {{{"images3", "/file/../数据/data.db.png"}}, 2002, picture},
      {{{"remarks", "1234567890"}, {"auto_hide", 1}}, 0, "发布成功！"},
      {{{"remarks", "五个中文字"}, {"auto_hide", 120}, {"money", 999999999}}, 0, "发布成功！"},
      {{{"images1", "http://elsewhere.example.com/file/back.jpg"}}, 2002, picture},
      {{{"images1", "/file/card.png"}, {"images2", "/file/back.jpg"}}, 0, "发布成功！"},
  };
  for (const auto& c : cases) {
    Json reply = sell(seller, listing(c.fields));
    EXPECT_EQ(reply["code"], c.code) << c.fields.dump() << reply.dump();
    EXPECT_EQ(reply["message"], c.message) << c.fields.dump();
  }
  // Three of the cases are accepted; a higher count would mean a refused listing was stored
  // anyway.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM canka WHERE user_id=" + std::to_string(seller.id)), 3);
  const Json row = sql_rows(db(), "SELECT * FROM canka WHERE user_id=" + std::to_string(seller.id) + " ORDER BY id LIMIT 1")[0];
  EXPECT_EQ(row["status"], 1);
  EXPECT_EQ(row["user_name"], "ckchecks");
  EXPECT_EQ(row["user_qq"], "10001");
  // The oldest row came from the case with auto_hide 1, and one hour is 3600 seconds.
  EXPECT_EQ(row["time_out"].get<std::int64_t>() - row["time_new"].get<std::int64_t>(), 3600);
}

TEST_F(CardMarket, SellerLimitsQqAndGrade) {
  const Buyer seller = user("cklimits");
  listed(seller);
  // Together with the card just listed this makes three rows. The refusal at a limit of 3
  // therefore shows that rows in status 5 and 6 count towards it as well.
  exec("INSERT INTO canka (status, user_id, money) VALUES (5, " + std::to_string(seller.id) + ", 1), (6, " +
       std::to_string(seller.id) + ", 1)");
  ASSERT_EQ(admin("/api/info/set", {{"canka_max", "3"}})["code"], 0);
  Json full = sell(seller, listing());
  // A limit of 0 means no cards at all, not unlimited: even a user without a single card is
  // refused.
  ASSERT_EQ(admin("/api/info/set", {{"canka_max", "0"}})["code"], 0);
  Json none = sell(user("cklimits2"), listing());
  // The limit is raised before the replies are checked, because later tests in the same shop need
  // to list cards.
  ASSERT_EQ(admin("/api/info/set", {{"canka_max", "10000"}})["code"], 0);
  EXPECT_EQ(full["code"], 2002);
  EXPECT_EQ(full["message"], "每个用户仅可同时出售3张残卡，请下架部分残卡后再进行出售");
  EXPECT_EQ(none["message"], "每个用户仅可同时出售0张残卡，请下架部分残卡后再进行出售");

  const Buyer no_qq = user("cknoqq");
  exec("UPDATE user SET qq='' WHERE id=" + std::to_string(no_qq.id));
  EXPECT_EQ(sell(no_qq, listing())["code"], 2004);
  const Buyer low = user("cklowgrade");
  exec("UPDATE user SET grade=0 WHERE id=" + std::to_string(low.id));
  Json refused = sell(low, listing());
  EXPECT_EQ(refused["code"], 2000);
  EXPECT_EQ(refused["message"], "您的等级太低，无法出售残卡，请升级后再来");
}

TEST_F(CardMarket, SearchShowsCardsOnSaleWithoutTheirKeys) {
  const Buyer seller = user("cksearch");
  // The apostrophe would end an SQL string literal, so finding this card shows that the search
  // word is treated as plain text.
  const std::int64_t quoted = listed(seller, {{"remarks", "it's a quoted card"}, {"keys", "SECRET-KEY-1"}});
  // Listed second on purpose: its id is higher, so it would head the newest-first list if reserved
  // cards were shown.
  const std::int64_t hidden = listed(seller, {{"remarks", "held by a buyer now"}});
  exec("UPDATE canka SET status=2 WHERE id=" + std::to_string(hidden));
  Json found = shop().api("/api/canka/find", {{"word", "it's"}});
  ASSERT_EQ(found["code"], 0) << found.dump();
  ASSERT_EQ(found["data"]["nub"], 1);
  EXPECT_EQ(found["data"]["list"][0]["id"], quoted);
  EXPECT_EQ(found.dump().find("SECRET-KEY-1"), std::string::npos);
  Json all = shop().api("/api/canka/find");
  for (const auto& card : all["data"]["list"]) {
    EXPECT_NE(card["id"], hidden);
    EXPECT_FALSE(card.contains("keys"));
  }
  EXPECT_EQ(all["data"]["list"][0]["id"], quoted) << "newest first";
  // Cards are on sale at this point, so a working wildcard would match them. No test in this suite
  // may put a percent sign into the remarks of a card left on sale.
  EXPECT_EQ(shop().api("/api/canka/find", {{"word", "%"}})["data"]["nub"], 0) << "a wildcard is a plain character";
}

TEST_F(CardMarket, BuyingReservesTheCardAndPayingDeliversTheKeyAtOnce) {
  const Buyer seller = user("ckseller");
  const Buyer buyer = user("ckbuyer", 5000);
  const Buyer other = user("ckother", 5000);
  const std::int64_t card = listed(seller, {{"keys", "DELIVER-ME"}});

  // Neither a token nor contact text is given, so nothing would identify the buyer later.
  EXPECT_EQ(buy("", card)["message"], "请输入预留信息，这将作为查卡密的重要凭证");
  EXPECT_EQ(buy(seller.token, card)["message"], "抱歉，无法购买自己出售的卡密。");
  EXPECT_EQ(buy(buyer.token, 99999999)["message"], "未找到要购买的残卡");

  Json first = buy(buyer.token, card);
  ASSERT_EQ(first["code"], 0) << first.dump();
  EXPECT_EQ(first["message"], "下单成功 ");
  // Type 3 marks a card order; the queries on orders below filter by it because goods_id alone
  // does not say what kind of goods is meant.
  EXPECT_EQ(first["data"]["type"], 3);
  EXPECT_EQ(first["data"]["money"], 1000);
  EXPECT_EQ(first["data"]["nub"], 1);
  EXPECT_EQ(card_status(card), 2);
  EXPECT_EQ(buy(other.token, card)["message"], kTaken);

  // The seller can neither change nor withdraw a card a buyer holds.
  EXPECT_EQ(shop().api("/api/canka/update", listing({{"id", card}}), seller.token)["message"], "残卡当前状态无法修改");
  EXPECT_EQ(shop().api("/api/canka/out", {{"id", card}}, seller.token)["message"],
            "当前状态禁止下架，请过一会删除或联系管理员");

  // The same buyer orders again: one order replaces the other.
  Json again = buy(buyer.token, card);
  ASSERT_EQ(again["code"], 0) << again.dump();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE type=3 AND goods_id=" + std::to_string(card)), 1);

  // Payment uses the number from the second order, the one that remains.
  Json paid = pay(buyer.token, again["data"]["order_id"]);
  ASSERT_EQ(paid["code"], 0) << paid.dump();
  EXPECT_EQ(balance(buyer), 4000);
  EXPECT_EQ(balance(seller), 0) << "the price stays frozen for a day";
  EXPECT_EQ(card_status(card), 3);
  // The whole reply is searched, so the test does not depend on which field carries the key.
  Json info = shop().api("/api/order/info", {{"order_id", again["data"]["order_id"]}}, buyer.token);
  EXPECT_NE(info.dump().find("DELIVER-ME"), std::string::npos) << info.dump();
}

TEST_F(CardMarket, AGuestsReservationHoldsTheCardAgainstEveryone) {
  const Buyer seller = user("ckguestseller");
  const Buyer other = user("ckguestother", 5000);
  const std::int64_t card = listed(seller);
  Json guest = buy("", card, "guest@example.com");
  ASSERT_EQ(guest["code"], 0) << guest.dump();
  // A guest has no account, so the card stores a fixed guest name and the contact text in place of
  // the buyer's own.
  EXPECT_EQ(one_text("SELECT user_name1 || '|' || user_qq1 FROM canka WHERE id=" + std::to_string(card)),
            "游客|guest@example.com");
  // Two guests must not pass for the same buyer ordering again, although neither has an account.
  EXPECT_EQ(buy("", card, "another@example.com")["message"], kTaken);
  EXPECT_EQ(buy(other.token, card)["message"], kTaken);
}

TEST_F(CardMarket, ExpiredOrMissingOrdersReleaseTheirCards) {
  const Buyer seller = user("ckexpiry");
  const Buyer buyer = user("ckexpirybuyer", 5000);
  const std::int64_t expiring = listed(seller);
  Json order = buy(buyer.token, expiring);
  ASSERT_EQ(order["code"], 0);
  // Moving the expiry into the past saves waiting for the real payment period.
  exec("UPDATE orders SET time_out=strftime('%s','now')-5 WHERE order_id='" + order["data"]["order_id"].get<std::string>() + "'");
  // A reservation whose order is gone (removed, or never stored).
  const std::int64_t orphan = listed(seller);
  exec("UPDATE canka SET status=2, order_id='NO-SUCH-ORDER' WHERE id=" + std::to_string(orphan));
  // The counterpart to the two cards above: its order is still valid, so a job that released every
  // reservation would be caught.
  const std::int64_t held = listed(seller);
  ASSERT_EQ(buy(buyer.token, held)["code"], 0);

  run_level("minute", "分钟级任务");
  EXPECT_EQ(card_status(expiring), 1);
  EXPECT_EQ(card_status(orphan), 1);
  EXPECT_EQ(card_status(held), 2) << "an order still waiting for payment keeps its card";
  // A late payment of the expired order cannot take the card back.
  EXPECT_NE(pay(buyer.token, order["data"]["order_id"])["code"], 0);
  EXPECT_EQ(balance(buyer), 5000);
}

TEST_F(CardMarket, EditAndWithdrawOnlyOwnCardsOnSale) {
  const Buyer seller = user("ckedit");
  const Buyer stranger = user("ckstranger");
  const std::int64_t card = listed(seller);
  EXPECT_EQ(shop().api("/api/canka/update", listing({{"id", card}}), stranger.token)["message"],
            "这张残卡不是你的哦，无法修改");
  Json edited = shop().api("/api/canka/update", listing({{"id", card}, {"money", 700}, {"money_cut", 300}}), seller.token);
  EXPECT_EQ(edited["message"], "修改成功！");
  EXPECT_EQ(scalar("SELECT money FROM canka WHERE id=" + std::to_string(card)), 700);

  // The hourly cut lowers the price, never below one cent.
  run_level("hour", "小时级任务");
  EXPECT_EQ(scalar("SELECT money FROM canka WHERE id=" + std::to_string(card)), 400);
  // From 400 the next cut gives 100, and the one after would give -200, which is held at 1.
  run_level("hour", "小时级任务");
  run_level("hour", "小时级任务");
  EXPECT_EQ(scalar("SELECT money FROM canka WHERE id=" + std::to_string(card)), 1);

  Json mine = shop().api("/api/canka/me", {}, seller.token);
  ASSERT_EQ(mine["code"], 0);
  EXPECT_EQ(mine["data"]["list"][0]["id"], card);
  EXPECT_FALSE(mine["data"]["list"][0].contains("order_id"));

  // The stranger's attempt comes before the administrator's, while the card still exists, so the
  // refusal is about ownership.
  EXPECT_EQ(shop().api("/api/canka/out", {{"id", card}}, stranger.token)["message"], "这条残卡不属于你哦，删除失败");
  EXPECT_EQ(admin("/api/canka/out", {{"id", card}})["message"], "删除成功") << "the administrator may take any card down";
  // Taking a card down deletes its row instead of changing its status.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM canka WHERE id=" + std::to_string(card)), 0);
}

TEST_F(CardMarket, SettlementAfterTheWindowCreditsTheSellerOnce) {
  const Buyer seller = user("cksettle");
  const Buyer buyer = user("cksettlebuyer", 5000);
  std::int64_t card = 0;
  const std::string number = sold_card(seller, buyer, card);
  // The window is 86400 seconds from payment. This puts the sale one second inside it, and the
  // later update puts it one second past.
  exec("UPDATE orders SET time_pay=strftime('%s','now')-86399 WHERE order_id='" + number + "'");
  run_level("hour", "小时级任务");
  EXPECT_EQ(balance(seller), 0) << "still inside the after-sale window";

  exec("UPDATE orders SET time_pay=strftime('%s','now')-86401 WHERE order_id='" + number + "'");
  run_level("hour", "小时级任务");
  // The second run finds the same sale past its window again and must not pay for it twice; the
  // single type 5 row in the money table confirms this.
  run_level("hour", "小时级任务");
  // The expected fee is 51 cents, as 1000 - 51 = 949, so a change in how the fee is rounded shows
  // up here.
  EXPECT_EQ(balance(seller), 949) << "1000 less the 5 % fee, once";
  EXPECT_EQ(card_status(card), 5);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM money WHERE type=5 AND user_id=" + std::to_string(seller.id)), 1);
}

TEST_F(CardMarket, AComplaintFreezesAndTheRulingSettlesOnce) {
  const Buyer seller = user("ckcomplain");
  const Buyer buyer = user("ckcomplainbuyer", 5000);
  std::int64_t card = 0;
  const std::string number = sold_card(seller, buyer, card);
  Json complaint = shop().api("/api/order/refund", {{"order_id", number}}, buyer.token);
  ASSERT_EQ(complaint["code"], 0) << complaint.dump();
  EXPECT_EQ(card_status(card), 4);
  EXPECT_EQ(scalar("SELECT status FROM orders WHERE order_id='" + number + "'"), 5);

  // 90000 seconds is beyond the 86400 of the window, so the complaint is the one thing left that
  // holds the money back.
  exec("UPDATE orders SET time_pay=strftime('%s','now')-90000 WHERE order_id='" + number + "'");
  run_level("hour", "小时级任务");
  EXPECT_EQ(balance(seller), 0) << "a disputed sale waits for the ruling";

  // A ruling takes the order's row id, unlike payment and complaint, which take the order number.
  const std::int64_t row_id = scalar("SELECT id FROM orders WHERE order_id='" + number + "'");
  Json ruling = admin("/api/order/handle", {{"id", row_id}, {"allow", false}});
  ASSERT_EQ(ruling["code"], 0) << ruling.dump();
  // The opposite ruling is tried before the balances are read, so they also show that it moved
  // nothing: the seller keeps the credit and the buyer gets no refund.
  EXPECT_NE(admin("/api/order/handle", {{"id", row_id}, {"allow", true}})["code"], 0);
  EXPECT_EQ(balance(seller), 949);
  EXPECT_EQ(balance(buyer), 4000);
  EXPECT_EQ(card_status(card), 5);
}

TEST_F(CardMarket, AdministratorListsEveryCardWithFilters) {
  const Buyer seller = user("ckadminlist");
  const std::int64_t card = listed(seller, {{"remarks", "administrator sees this"}});
  Json found = admin("/api/canka/select", {{"user_id", seller.id}, {"word", "administrator"}});
  ASSERT_EQ(found["code"], 0) << found.dump();
  ASSERT_EQ(found["data"]["nub"], 1);
  EXPECT_EQ(found["data"]["list"][0]["id"], card);
  // The card is in status 1, so filtering by 3 must leave it out although the user matches.
  EXPECT_EQ(admin("/api/canka/select", {{"user_id", seller.id}, {"status", 3}})["data"]["nub"], 0);
  EXPECT_EQ(shop().api("/api/canka/select", {}, seller.token)["code"], 2001);
}

TEST_F(CardMarket, ThirtyBuyersRaceForOneCardAndOneGetsIt) {
  const Buyer seller = user("ckrace");
  const std::int64_t card = listed(seller);
  std::vector<Buyer> buyers;
  // The accounts are created one after another beforehand, so that the orders alone compete.
  for (int i = 0; i < 30; ++i) buyers.push_back(user("ckracer" + std::to_string(i), 5000));
  // Sized in advance so that each thread writes to an element of its own; the vector does not grow
  // meanwhile, and no lock is needed.
  std::vector<Json> replies(buyers.size());
  std::vector<std::thread> threads;
  // The index is captured by value because the loop variable changes while the threads run; the
  // vectors are captured by reference and outlive the joins.
  for (std::size_t i = 0; i < buyers.size(); ++i)
    threads.emplace_back([&, i] { replies[i] = buy(buyers[i].token, card); });
  for (auto& thread : threads) thread.join();

  // One past the last index stands for no winner yet, which lets the loop notice a second success.
  std::size_t winner = buyers.size();
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (replies[i]["code"] == 0) {
      EXPECT_EQ(winner, buyers.size()) << "a second buyer reserved the card";
      winner = i;
    } else {
      EXPECT_EQ(replies[i]["message"], kTaken) << replies[i].dump();
    }
  }
  // ASSERT is needed here, since the lines below use winner as an index.
  ASSERT_LT(winner, buyers.size());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE type=3 AND goods_id=" + std::to_string(card)), 1);
  EXPECT_EQ(scalar("SELECT user_id1 FROM canka WHERE id=" + std::to_string(card)), buyers[winner].id);
  ASSERT_EQ(pay(buyers[winner].token, replies[winner]["data"]["order_id"])["code"], 0);
  // The winner pays 1000 and the other 29 keep their full 5000, so losing the race costs nothing.
  for (std::size_t i = 0; i < buyers.size(); ++i) EXPECT_EQ(balance(buyers[i]), i == winner ? 4000 : 5000) << i;
}

}  // namespace
}  // namespace orvane::test
