// Key stock operations on a temporary database made from the shipped schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "catalogue/key_stock.h"
#include "util/clock.h"
#include "storage/database.h"
#include "storage_test_support.h"

namespace orvane {
namespace {

// A file that cannot be opened gives empty text; SetUp then fails at its inserts, as there is no
// goods table.
std::string schema_text() {
  std::ifstream in(std::string(SOURCE_ROOT) + "/resources/seed/01_schema.sql", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every test gets its own directory and database holding three goods: 1 and 3 are of type 1, whose
// stock is made of keys, and 2 is of type 2. Goods 3 starts with a stock of 5 but no key rows, so
// tests add those through import_keys().
class KeyStock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.open(dir.path() / "data.db", 8));
    auto conn = db.acquire();
    ASSERT_TRUE(conn->execute_script(schema_text())) << conn->last_error();
    ASSERT_TRUE(conn->execute_script(
        "INSERT INTO goods (id, sort, name, price, type, stock) VALUES (1, 1, 'keys', 100, 1, 0);"
        "INSERT INTO goods (id, sort, name, price, type, stock) VALUES (2, 1, 'fixed', 100, 2, 0);"
        "INSERT INTO goods (id, sort, name, price, type, stock) VALUES (3, 1, 'other keys', 100, 1, 5);"));
  }

  // Adds all keys in one write job, so a failed insert undoes the whole batch. The texts run from
  // K1-0 upwards for goods 1. The assertion ends only this helper, not the calling test.
  void import_keys(std::int64_t goods_id, int count) {
    const WriteOutcome outcome = db.write([&](Connection& conn) {
      for (int i = 0; i < count; ++i)
        if (!conn.execute("INSERT INTO keys (goods_id, keys, time) VALUES (?, ?, 1)",
                          {goods_id, "K" + std::to_string(goods_id) + "-" + std::to_string(i)}))
          return false;
      return true;
    });
    ASSERT_EQ(outcome, WriteOutcome::Committed);
  }

  // A take as a write job of its own, kept when it succeeds.
  TakenKeys take(std::int64_t goods_id, std::int64_t quantity) {
    TakenKeys result;
    db.write([&](Connection& conn) {
      // The result is carried out by reference because the job itself can only report keep or
      // undo.
      result = take_keys(conn, goods_id, quantity);
      return result.ok;
    });
    return result;
  }

  std::string recount(std::int64_t goods_id) {
    std::string error;
    db.write([&](Connection& conn) {
      // Empty text means success; with an error text the job returns false and is undone.
      error = recount_stock(conn, goods_id);
      return error.empty();
    });
    return error;
  }

  // For queries with a single integer column. A missing row gives -1, which no count or clamped
  // stock can equal.
  std::int64_t scalar(const std::string& sql) {
    auto row = db.first_row(sql);
    return row ? row->begin()->get<std::int64_t>() : -1;
  }

  // Declared before db, so the database is closed before its directory is removed.
  testing_support::TempDir dir;
  Database db;
};

// Eight threads empty the same stock, three keys at a time, until each is refused once. 3000 keys
// make 1000 full takes with nothing left over, so a key delivered twice or lost shows in the
// totals.
TEST_F(KeyStock, ConcurrentTakesNeverShareOrLoseAKey) {
  constexpr int kImported = 3000;
  constexpr int kQuantity = 3;
  import_keys(1, kImported);
  import_keys(3, 5);

  std::mutex mutex;
  std::vector<std::int64_t> taken_ids;
  std::vector<std::string> unexpected;
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < 8) std::this_thread::yield();  // start together
      for (;;) {
        TakenKeys result = take(1, kQuantity);
        // Locked only after the take, so the takes themselves overlap and the mutex protects just
        // the shared vectors.
        std::lock_guard lock(mutex);
        if (!result.ok) {
          if (result.message != "库存卡密不足，请联系管理员") unexpected.push_back(result.message);
          return;
        }
        if (result.keys.size() != kQuantity) unexpected.push_back("wrong count");
        for (const auto& key : result.keys) {
          if (key["goods_id"] != 1) unexpected.push_back("key of another goods");
          taken_ids.push_back(key["id"].get<std::int64_t>());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // The message is built only when the expectation fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
  std::set<std::int64_t> distinct(taken_ids.begin(), taken_ids.end());
  EXPECT_EQ(distinct.size(), taken_ids.size()) << "a key was delivered twice";
  EXPECT_EQ(taken_ids.size(), static_cast<size_t>(kImported / kQuantity * kQuantity));
  // Keys still in stock and keys handed out must add up to the import, which rules out rows
  // deleted without being delivered.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=1") + static_cast<std::int64_t>(taken_ids.size()),
            kImported);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=3"), 5);
  for (auto id : distinct) EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE id=" + std::to_string(id)), 0);
}

TEST_F(KeyStock, ShortTakeChangesNothing) {
  import_keys(1, 2);
  // Three are asked for and two exist: the take hands over neither of them and both rows stay.
  TakenKeys result = take(1, 3);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.code, 2000);
  EXPECT_EQ(result.message, "库存卡密不足，请联系管理员");
  EXPECT_TRUE(result.keys.empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=1"), 2);

  // Outside a write job there is no transaction to take them in.
  {
    auto conn = db.acquire();
    EXPECT_FALSE(take_keys(*conn, 1, 1).ok);
    EXPECT_FALSE(conn->in_transaction());
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=1"), 2);

  result = take(1, 2);
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_EQ(result.keys.size(), 2u);
  // The key imported first is delivered first, as a full row with its four columns.
  EXPECT_EQ(result.keys[0]["keys"], "K1-0");
  for (const char* column : {"id", "goods_id", "keys", "time"}) EXPECT_TRUE(result.keys[0].contains(column));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=1"), 0);
}

TEST_F(KeyStock, TakeInsideCallersTransactionFollowsItsOutcome) {
  import_keys(1, 4);

  // The job is undone: the taken keys are back in stock.
  EXPECT_EQ(db.write([](Connection& conn) {
              EXPECT_TRUE(take_keys(conn, 1, 2).ok);
              EXPECT_TRUE(conn.in_transaction());
              return false;
            }),
            WriteOutcome::Undone);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=1"), 4);

  // A short take undoes only itself; the job's own work survives.
  EXPECT_EQ(db.write([](Connection& conn) {
              EXPECT_TRUE(conn.execute("UPDATE goods SET sales=7 WHERE id=1"));
              EXPECT_TRUE(take_keys(conn, 1, 1).ok);
              // One key is already taken, so three are left for a request of five. The refusal
              // must leave the first take and the sales update in place, hence 3 keys and sales 7
              // afterwards.
              EXPECT_FALSE(take_keys(conn, 1, 5).ok);
              EXPECT_TRUE(conn.in_transaction());
              return true;
            }),
            WriteOutcome::Committed);
  EXPECT_EQ(scalar("SELECT sales FROM goods WHERE id=1"), 7);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=1"), 3);
}

TEST_F(KeyStock, AdjustStockClampsAtZeroAndLosesNoConcurrentUpdate) {
  auto conn = db.acquire();
  struct Step {
    std::int64_t delta;
    std::int64_t stock;
  };
  // Goods 3 starts at 5, so -7 stops at 0 and the 2 that were missing are not remembered: +3 then
  // gives 3, not 1.
  for (const Step& step : {Step{-7, 0}, Step{3, 3}, Step{-1, 2}, Step{-2, 0}}) {
    StockChange change = adjust_stock(*conn, 3, step.delta);
    EXPECT_EQ(change.code, 0);
    EXPECT_EQ(change.message, "保存成功");
    EXPECT_EQ(change.stock, step.stock) << step.delta;
  }
  StockChange missing = adjust_stock(*conn, 99, 1);
  EXPECT_EQ(missing.code, 2000);
  EXPECT_EQ(missing.message, "未找到商品");

  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      // Six threads add 1 forty times from a stock of 0, which makes 240. If the stock were read
      // and written back in separate steps, overlapping threads would overwrite each other and the
      // sum would fall short.
      for (int i = 0; i < 40; ++i) {
        auto own = db.acquire();
        adjust_stock(*own, 1, 1);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(scalar("SELECT stock FROM goods WHERE id=1"), 240);
}

// A paying order holds its keys until it completes or is closed, expired or not:
// its gateway is asked once more before it lets them go.
TEST_F(KeyStock, RecountSubtractsEveryPayingOrderOfTheGoods) {
  import_keys(1, 10);
  const std::int64_t now = current_time();
  auto conn = db.acquire();
  const std::string insert =
      "INSERT INTO orders (order_id, status, goods_id, nub, type, time_out) VALUES (?, ?, ?, ?, ?, ?)";
  // Of these five orders only the first two hold keys of goods 1: 10 - 3 - 4 = 3. The others
  // differ in one respect each: status 1, type 2, or another goods id.
  ASSERT_TRUE(conn->execute(insert, {"paying", 2, 1, 3, 1, now + 600}));
  ASSERT_TRUE(conn->execute(insert, {"expired", 2, 1, 4, 1, now - 600}));
  ASSERT_TRUE(conn->execute(insert, {"unpaid", 1, 1, 2, 1, now + 600}));
  ASSERT_TRUE(conn->execute(insert, {"top-up", 2, 1, 2, 2, now + 600}));
  ASSERT_TRUE(conn->execute(insert, {"other goods", 2, 3, 2, 1, now + 600}));

  EXPECT_EQ(recount(1), "");
  EXPECT_EQ(scalar("SELECT stock FROM goods WHERE id=1"), 3);

  ASSERT_TRUE(conn->execute("UPDATE orders SET status=9 WHERE order_id='expired'"));
  EXPECT_EQ(recount(1), "");
  EXPECT_EQ(scalar("SELECT stock FROM goods WHERE id=1"), 7) << "a closed order holds nothing";

  // Ten keys less 3 and 50 would be negative, so the stock is stored as 0.
  ASSERT_TRUE(conn->execute("INSERT INTO orders (order_id, status, goods_id, nub, type, time_out) "
                            "VALUES ('big', 2, 1, 50, 1, ?)",
                            {now + 600}));
  EXPECT_EQ(recount(1), "");
  EXPECT_EQ(scalar("SELECT stock FROM goods WHERE id=1"), 0);

  // Neither goods can be recounted: 2 is not of the key type and 42 does not exist. The error text
  // tells the two apart.
  EXPECT_EQ(recount(2), "非卡密类型商品，无法更新库存");
  EXPECT_EQ(recount(42), "未找到该商品");
}

TEST_F(KeyStock, DeliveryRecordKeepsTheKeysAsJson) {
  import_keys(1, 2);
  TakenKeys taken = take(1, 2);
  ASSERT_TRUE(taken.ok);
  ASSERT_EQ(db.write([&](Connection& conn) {
              return write_delivery_record(conn, taken.keys, 0, "游客", "qq 123", 1, "keys", "20250101000000123");
            }),
            WriteOutcome::Committed);
  auto row = db.first_row("SELECT * FROM keys_order WHERE order_id='20250101000000123'");
  ASSERT_TRUE(row);
  // Compared as parsed JSON, so the rows must survive storage as text with their values and types
  // intact, while spacing does not matter.
  EXPECT_EQ(Json::parse((*row)["keys"].get<std::string>()), taken.keys);
  EXPECT_EQ((*row)["user_name"], "游客");
  EXPECT_EQ((*row)["user_info"], "qq 123");
  EXPECT_EQ((*row)["goods_id"], 1);
  // The record stamps its own time; five seconds of leeway allow for a slow run.
  EXPECT_GE((*row)["time"].get<std::int64_t>(), current_time() - 5);
}

}  // namespace
}  // namespace orvane
