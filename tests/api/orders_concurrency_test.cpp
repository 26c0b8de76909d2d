// Many buyers racing for the same keys over real HTTP.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "api_test_support.h"

namespace orvane::test {
namespace {

// Puts 200 funded buyers against 100 keys in a fresh shop and checks that exactly 100 payments
// succeed. Accounts and orders are prepared first with fewer threads; then every buyer pays from a
// separate thread. Afterwards the replies are held against the order, stock, key and ledger rows,
// so a key sold twice or money moved without a ledger row would show. Results are kept by buyer
// index, which ties each reply to its order and account.
constexpr int kBuyers = 200;
constexpr int kKeys = 100;
constexpr std::int64_t kPrice = 700;
// Far above the price of 700, so a refused payment can be due only to stock and not to an empty
// balance.
constexpr std::int64_t kStartMoney = 10000;

// Runs fn(i) for i in [0, count) on `threads` threads.
template <typename Fn>
void parallel(int count, int threads, Fn fn) {
  // Threads draw their indexes from this one counter, so each index is handled once and a slow
  // call does not hold up the others.
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      // next++ yields the old value, so a thread stops at the first index not below count.
      for (int i = next++; i < count; i = next++) fn(i);
    });
  // Joining here keeps next and fn alive while threads use them and makes all results ready for
  // the caller.
  for (auto& thread : pool) thread.join();
}

TEST(OrdersConcurrency, TwoHundredBuyersShareOneHundredKeys) {
  // Global curl set-up is done once, before any thread starts using the library.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ShopFixture fixture;
  Shop& shop = fixture.shop;
  const auto db = shop_db(shop);
  sql_exec(db,
           "INSERT INTO goods (sort, name, price, price_agency, price_cost, stock, sales, describe, image, type, hide, "
           "api_url, api_type, api_data, api_parameter, g_order, news, sold_out, min, max, time, keys) VALUES "
           "(1, 'race goods', " + std::to_string(kPrice) + ", 0, 0, " + std::to_string(kKeys) +
               ", 0, '', '', 1, '', '', '', '', '', 0, '', 0, 1, 10, 0, '')");
  const std::int64_t goods = sql_scalar(db, "SELECT id FROM goods WHERE name='race goods'");
  // The recursive query counts from 1 to 100 and creates the distinct keys RACE-1 to RACE-100,
  // matching the stock set above.
  sql_exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kKeys) +
                   ") INSERT INTO keys (goods_id, keys, time) SELECT " + std::to_string(goods) +
                   ", 'RACE-' || i, 0 FROM n");

  // Buyers in inviter chains of three, so rebates race too.
  std::vector<Buyer> buyers(kBuyers);
  parallel(kBuyers, 8, [&](int i) { buyers[i] = make_buyer(shop, "racer" + std::to_string(1000 + i), kStartMoney); });
  for (int i = 0; i < kBuyers; ++i) {
    ASSERT_GT(buyers[i].id, 0) << i;
    ASSERT_FALSE(buyers[i].token.empty()) << i;
    // With i % 3 == 0 a buyer has no inviter; buyer 1 points to 0 and buyer 2 to 1, then buyer 3
    // starts a new chain.
    if (i % 3 != 0)
      sql_exec(db, "UPDATE user SET superior_id=" + std::to_string(buyers[i - 1].id) +
                       " WHERE id=" + std::to_string(buyers[i].id));
  }

  // Everyone orders first (orders reserve nothing), then all pay at once.
  std::vector<std::string> numbers(kBuyers);
  parallel(kBuyers, 16, [&](int i) {
    Json created = shop.api("/api/goods/buy", {{"goods_id", goods}, {"nub", 1}}, buyers[i].token);
    // A failed order leaves an empty number, which the loop below catches before anyone pays.
    numbers[i] = created["data"].value("order_id", "");
  });
  for (int i = 0; i < kBuyers; ++i) ASSERT_FALSE(numbers[i].empty()) << i;
  std::vector<Json> replies(kBuyers);
  // As many threads as buyers, so that no payment waits for a free thread and the race is as tight
  // as possible.
  parallel(kBuyers, kBuyers, [&](int i) {
    replies[i] = shop.api("/api/order/pay", {{"order_id", numbers[i]}, {"type", 1}}, buyers[i].token);
  });

  int paid = 0;
  for (const Json& reply : replies) {
    if (reply["code"] == 0) {
      ++paid;
    } else {
      // Each order wants one key, so a refusal is right only when the remaining stock is 0.
      EXPECT_EQ(reply["message"], "手慢了，商品库存仅剩0，请重新下单") << reply.dump();
    }
  }
  EXPECT_EQ(paid, kKeys);
  EXPECT_EQ(sql_scalar(db, "SELECT COUNT(*) FROM orders WHERE status=3 AND goods_id=" + std::to_string(goods)), kKeys);
  EXPECT_EQ(sql_scalar(db, "SELECT stock FROM goods WHERE id=" + std::to_string(goods)), 0);
  // Delivered keys leave the keys table, so selling out empties it for these goods.
  EXPECT_EQ(sql_scalar(db, "SELECT COUNT(*) FROM keys WHERE goods_id=" + std::to_string(goods)), 0);
  EXPECT_EQ(sql_scalar(db, "SELECT sales FROM goods WHERE id=" + std::to_string(goods)), kKeys);

  // Every key delivered once, each to a buyer whose payment succeeded.
  std::set<std::string> delivered;
  for (int i = 0; i < kBuyers; ++i) {
    Json row = sql_rows(db, "SELECT status, keys FROM orders WHERE order_id='" + numbers[i] + "'")[0];
    const bool ok = replies[i]["code"] == 0;
    // A buyer who lost the race keeps an unpaid order in state 1.
    EXPECT_EQ(row["status"], ok ? 3 : 1) << i;
    if (!ok) continue;
    // The orders.keys column is JSON text: an array of objects, here with one entry because each
    // order is for one item.
    Json keys = Json::parse(row["keys"].get<std::string>());
    ASSERT_EQ(keys.size(), 1u);
    // insert reports false in second when the key is already in the set.
    EXPECT_TRUE(delivered.insert(keys[0]["keys"].get<std::string>()).second) << "delivered twice";
  }
  EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kKeys));

  // Each balance moved exactly by its ledger rows; only paid buyers were debited.
  for (int i = 0; i < kBuyers; ++i) {
    const std::string id = std::to_string(buyers[i].id);
    const std::int64_t money = sql_scalar(db, "SELECT money FROM user WHERE id=" + id);
    // COALESCE turns the empty sum of a buyer without ledger rows into 0. A buyer debited 700 and
    // given no rebate stands at 9300, matching a sum of -700.
    const std::int64_t ledger = sql_scalar(db, "SELECT COALESCE(SUM(changes), 0) FROM money WHERE user_id=" + id);
    EXPECT_EQ(money - kStartMoney, ledger) << i;
    // Only rows of type 1 are counted, because a refused buyer may still have rebate rows from an
    // invited buyer who paid.
    EXPECT_EQ(sql_scalar(db, "SELECT COUNT(*) FROM money WHERE type=1 AND user_id=" + id),
              replies[i]["code"] == 0 ? 1 : 0)
        << i;
  }
}

}  // namespace
}  // namespace orvane::test
