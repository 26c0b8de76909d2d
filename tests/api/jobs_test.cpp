// The minute, hour and day jobs, run from the console on the real program;
// rows are arranged in the database and checked there.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "api_test_support.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Counts matches that don't overlap, as the search resumes after the whole of the last match:
// "aaaa" holds "aa" twice. part must not be empty, or the search would stay at the same place and
// never end.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The program keys its levels to the system uptime; arranging rows away from
// a minute boundary keeps a scheduled run from joining a console run.
void keep_clear_of_scheduled_runs() {
  // Seconds into the current minute of uptime, 0 to 59. The loop below lets a test go on only from
  // 2 to 40, which leaves it about 20 seconds to arrange its rows and start its run before the
  // minute turns.
  const auto uptime = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() %
           60;
  };
  while (uptime() < 2 || uptime() > 40) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// The tests of this suite share one running shop and one database, and rows stay behind from test
// to test. Checks are therefore tied to a test's own row ids, or to times that the other tests'
// rows don't have.
class Jobs : public ::testing::Test {
 protected:
  // Started once, stopped, given a 5 % residual-card fee, started again.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    shop_ = std::make_unique<Shop>(dir_->path() / "Data");
    if (!shop_->start()) throw std::runtime_error("the shop did not start:\n" + shop_->output());
    shop_->stop();
    // Edited between the stop and the next start, so the fee is in place before the first job of
    // any test runs.
    edit_settings_document(*shop_, "WebConf", {{"canka_poundage", "5"}});
    if (!shop_->start()) throw std::runtime_error("the shop did not start again:\n" + shop_->output());
  }
  static void TearDownTestSuite() {
    // The shop goes first because its data folder lies inside the temporary directory.
    shop_.reset();
    dir_.reset();
  }

  static Shop& shop() { return *shop_; }
  static fs::path db() { return shop_db(shop()); }

  // Runs one level through the console and waits until it reports back.
  static void run_level(const std::string& level, const std::string& done_text) {
    const std::string done = "已执行" + done_text;
    // Counted before the command is sent, because the output keeps the reports of earlier runs.
    // The second run_minute() of a test thus waits for the count to go from 1 to 2 and isn't
    // satisfied by the first report.
    const std::size_t before = occurrences(shop().output(), done);
    shop().command("jobs " + level);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (occurrences(shop().output(), done) == before) {
      // A fatal assertion needs a function that returns void, and it ends only this helper: after
      // a timeout the calling test still goes on to its own checks.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no report from jobs " << level << "\n" << shop().output();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  static void run_minute() { run_level("minute", "分钟级任务"); }
  static void run_hour() { run_level("hour", "小时级任务"); }
  static void run_day() { run_level("day", "每日级任务"); }

  static std::int64_t scalar(const std::string& sql) { return sql_scalar(db(), sql); }
  static std::int64_t column(const std::string& table, std::int64_t id, const std::string& name) {
    return scalar("SELECT " + name + " FROM " + table + " WHERE id=" + std::to_string(id));
  }

  // Inserts an order and returns its row id. Without other fields it is an unpaid order (status 1)
  // for one piece at 100 that expires in ten minutes, so a minute run leaves it alone.
  static std::int64_t add_order(const Json& fields) {
    static int counter = 0;  // order numbers are unique
    Json row = {{"order_id", "1700000000000JOBS" + std::to_string(100000000 + counter++)}, {"status", 1}, {"user_id", 0}, {"goods_id", 0},
                {"goods_name", "任务测试"}, {"nub", 1}, {"money", 100}, {"time_new", now()}, {"time_out", now() + 600},
                {"time_pay", 0}, {"type", 1}, {"remarks", ""}, {"goods_type", 1}, {"pay_type", 0}};
    // A field given by the caller replaces the default of the same name; a name without a default
    // adds a column to the insert.
    for (const auto& item : fields.items()) row[item.key()] = item.value();
    return insert_row(db(), "orders", row);
  }
  // Inserts a card and returns its row id. By default it is on sale (status 1) at 1000 with no
  // hourly cut, so the hour runs of other tests don't change its price.
  static std::int64_t add_card(const Json& fields) {
    Json row = {{"status", 1}, {"user_id", 0}, {"user_name", "卖家"}, {"money", 1000}, {"money_cut", 0},
                {"keys", "CARD"}, {"remarks", "说明"}};
    for (const auto& item : fields.items()) row[item.key()] = item.value();
    return insert_row(db(), "canka", row);
  }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<Shop> shop_;
};

std::unique_ptr<TempDir> Jobs::dir_;
std::unique_ptr<Shop> Jobs::shop_;

// Unpaid orders never sent to a channel are deleted; orders being paid
// outside are asked once more and closed, never deleted.
TEST_F(Jobs, ExpiredOrdersAreClearedAHundredPerMinuteRun) {
  keep_clear_of_scheduled_runs();
  const std::int64_t keys_goods = insert_row(db(), "goods", {{"name", "卡密"}, {"type", 1}, {"stock", 0}});
  const std::int64_t other_goods = insert_row(db(), "goods", {{"name", "固定内容"}, {"type", 2}, {"stock", 0}});
  const std::int64_t card = add_card({{"status", 2}});
  const std::int64_t expired = now() - 5;
  // Status 2 marks an order that is being paid. The two paying orders differ only in the type of
  // their goods, which decides whether their 3 pieces return to stock.
  const std::int64_t paying_keys = add_order({{"goods_id", keys_goods}, {"status", 2}, {"nub", 3}, {"time_out", expired}});
  const std::int64_t paying_other = add_order({{"goods_id", other_goods}, {"status", 2}, {"nub", 3}, {"time_out", expired}});
  // For an order of type 3, goods_id holds the id of a card and not of a goods row. Clearing this
  // order has to free the card reserved above.
  add_order({{"goods_id", card}, {"type", 3}, {"status", 1}, {"time_out", expired}});
  // The recursive query counts i from 1 to 147, which gives 147 expired unpaid orders in one
  // statement. With the card order above, 148 are due for deletion.
  sql_exec(db(),
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 147) "
           "INSERT INTO orders (order_id, status, user_id, goods_id, nub, money, time_new, time_out, type) "
           "SELECT 'EXPIRED' || i, 1, 0, " + std::to_string(keys_goods) + ", 1, 100, 0, " + std::to_string(expired) +
               ", 1 FROM n");
  const std::int64_t unexpired = add_order({{"goods_id", keys_goods}, {"status", 1}});
  const std::int64_t paid = add_order({{"goods_id", keys_goods}, {"status", 3}, {"time_out", expired}});
  const std::string unpaid_expired = "SELECT COUNT(*) FROM orders WHERE time_out<" + std::to_string(now()) +
                                     " AND status=1";
  ASSERT_EQ(scalar(unpaid_expired), 148);

  run_minute();
  // One run deletes at most 100 orders: 148 - 100 leaves 48 for the next run.
  EXPECT_EQ(scalar(unpaid_expired), 48);
  run_minute();
  EXPECT_EQ(scalar(unpaid_expired), 0);
  // The last question to the gateway runs on the background worker.
  for (int i = 0; i < 600 && column("orders", paying_keys, "status") != 9; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The loop above gives the worker up to 60 seconds, 600 tries 100 ms apart, and stops early once
  // the order is closed.
  EXPECT_EQ(column("orders", paying_keys, "status"), 9) << "closed, kept for a late payment";
  EXPECT_EQ(column("orders", paying_other, "status"), 9);

  // Stock started at 0 and gains the 3 pieces of the paying order. The 147 deleted unpaid orders
  // were for the same goods and add nothing, so only a paying order holds keys back.
  EXPECT_EQ(column("goods", keys_goods, "stock"), 3) << "the paying order's keys go back to stock";
  EXPECT_EQ(column("goods", other_goods, "stock"), 0) << "only key goods count stock";
  EXPECT_EQ(column("canka", card, "status"), 1) << "the reserved card is on sale again";
  EXPECT_EQ(column("orders", unexpired, "status"), 1);
  EXPECT_EQ(column("orders", paid, "status"), 3);
  const std::string out = shop().output();
  EXPECT_NE(out.find("【分钟任务】 定时任务成功，删除无效订单：100条"), std::string::npos) << out;
  EXPECT_NE(out.find("【分钟任务】 定时任务成功，删除无效订单：48条"), std::string::npos) << out;

  // Closed orders wait a week for a late payment, then the day job removes them.
  sql_exec(db(), "UPDATE orders SET time_out=" + std::to_string(now() - 8 * 86400) + " WHERE id=" +
                     std::to_string(paying_other));
  // Only paying_other was moved 8 days back, past the week. paying_keys expired just now and has
  // to survive the same run.
  run_day();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE id=" + std::to_string(paying_other)), 0);
  EXPECT_EQ(column("orders", paying_keys, "status"), 9);
}

TEST_F(Jobs, HourlyPriceCutStopsAtOneCent) {
  keep_clear_of_scheduled_runs();
  // A card on sale (status 1) loses its cut at each run, but never falls below 1: 30 - 50 gives 1,
  // while 100 - 30 gives 70 and then 40. A card with status 3 keeps its price, and so does one
  // whose cut is 0.
  struct Case {
    std::int64_t status, price, cut, after_one, after_two;
  } cases[] = {{1, 30, 50, 1, 1}, {1, 100, 30, 70, 40}, {3, 100, 30, 100, 100}, {1, 500, 0, 500, 500}};
  std::vector<std::int64_t> cards;
  // The ids are kept in the order of the cases, so cards[i] belongs to cases[i] in both loops
  // below.
  for (const auto& c : cases) cards.push_back(add_card({{"status", c.status}, {"money", c.price}, {"money_cut", c.cut}}));
  run_hour();
  for (std::size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(column("canka", cards[i], "money"), cases[i].after_one) << i;
  run_hour();
  for (std::size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(column("canka", cards[i], "money"), cases[i].after_two) << i;
}

// Orders paid 86395..86405 seconds before the arrangement: the run settles
// exactly those paid more than 86400 seconds before its own clock, which lies
// between the arrangement and the end of the run.
TEST_F(Jobs, FrozenSalesSettleAfterMoreThanADayWithTheFeeKept) {
  keep_clear_of_scheduled_runs();
  const Buyer seller = make_buyer(shop(), "jobs_seller", 0);
  ASSERT_GT(seller.id, 0);
  const std::int64_t arranged = now();
  std::vector<std::pair<std::int64_t, std::int64_t>> orders;  // {seconds before arrangement, order id}
  // Eleven sales, one second apart in age. A run t seconds after the arrangement settles those
  // with ago + t > 86400: for t = 2 that is 86399 to 86405, seven sales.
  for (std::int64_t ago = 86395; ago <= 86405; ++ago) {
    const std::int64_t card = add_card({{"status", 3}, {"user_id", seller.id}, {"money", 1000}});
    orders.emplace_back(ago, add_order({{"goods_id", card}, {"type", 3}, {"status", 4}, {"money", 1000},
                                        {"time_pay", arranged - ago}, {"remarks", "旧"}}));
  }
  run_hour();
  // Read after the run has reported, so it can't be earlier than the clock the run used.
  const std::int64_t finished = now();

  std::int64_t first_settled = 0;  // smallest "ago" that was settled
  int settled = 0;
  // The sales go from newest to oldest. Once one is settled, each later one in the list is older
  // and must be settled too.
  for (const auto& [ago, id] : orders) {
    const std::int64_t status = column("orders", id, "status");
    ASSERT_TRUE(status == 3 || status == 4) << status;
    if (status == 3) {
      if (first_settled == 0) first_settled = ago;
      ++settled;
    } else {
      EXPECT_EQ(first_settled, 0) << "an older sale stayed frozen while a newer one was settled";
    }
  }
  ASSERT_GT(first_settled, 0);
  // The newest settled sale was 86401 seconds old at the run, the next one
  // 86400: the run's clock is 86401 - first_settled seconds after the arrangement.
  const std::int64_t run_clock = arranged + 86401 - first_settled;
  // With first_settled = 86399 the run's clock is 2 seconds after the arrangement. If the run came
  // 6 seconds late or more, all eleven are settled and the result stays at 6 seconds, which still
  // lies within both bounds.
  EXPECT_GE(run_clock, arranged);
  EXPECT_LE(run_clock, finished);

  // Each sale of 1000 pays out 949: the fee taken is 51, one more than the bare 5 % of 50. The
  // product is right only because the seller began with a balance of 0.
  EXPECT_EQ(column("user", seller.id, "money"), settled * 949);
  Json ledger = sql_rows(db(), "SELECT type, changes, remarks FROM money WHERE user_id=" + std::to_string(seller.id));
  ASSERT_EQ(ledger.size(), static_cast<std::size_t>(settled));
  EXPECT_EQ(ledger[0], Json({{"type", 5}, {"changes", 949}, {"remarks", "手续费0.51元"}}));
  // The join finds a settled sale with its card through goods_id, which is a card id for type 3.
  // Taking the first row is possible because at least one sale was settled, as asserted above.
  Json card = sql_rows(db(), "SELECT c.status, c.remarks, o.remarks AS order_remarks FROM canka c JOIN orders o "
                             "ON o.goods_id=c.id AND o.type=3 WHERE o.status=3 AND c.user_id=" +
                                 std::to_string(seller.id))[0];
  EXPECT_EQ(card["status"], 5);
  // Amounts are stored in hundredths and shown with two decimals, 51 as 0.51 and 949 as 9.49. The
  // note replaces the card's old remark, whereas on the order it is put in front of the old one.
  EXPECT_EQ(card["remarks"], "(冻结金额已结算，扣除手续费0.51元，到账9.49元)");
  EXPECT_EQ(card["order_remarks"], "（超过24小时，付款金额已到卖家账户）旧");
  // The report counts all orders settled by the run, so no other test may leave a frozen order
  // that is old enough to settle.
  EXPECT_NE(shop().output().find("结算冻结订单：" + std::to_string(settled) + "条"), std::string::npos);
}

TEST_F(Jobs, DayRunsKeepOneStatisticsRowPerDay) {
  // Cuts the time down to the start of the UTC day: 1700000000 leaves a remainder of 80000, so the
  // day begins at 1699920000.
  const std::int64_t today = now() - now() % 86400;
  const std::int64_t yesterday = today - 86400 + 60;
  add_order({{"type", 1}, {"status", 3}, {"money", 300}, {"nub", 2}, {"time_new", yesterday}});
  // One minute before yesterday began, so its 999 and its 9 pieces must not show up in any figure.
  add_order({{"type", 1}, {"status", 3}, {"money", 999}, {"nub", 9}, {"time_new", today - 86400 - 60}});
  add_order({{"type", 3}, {"status", 3}, {"money", 1000}, {"time_new", yesterday}});
  // A card sale that is still frozen: it stays out of canka_nub and canka_money but is part of
  // total_money.
  add_order({{"type", 3}, {"status", 4}, {"money", 500}, {"time_new", yesterday}});
  insert_row(db(), "tixian", {{"status", 2}, {"money", 700}, {"time_new", yesterday}});
  insert_row(db(), "tixian", {{"status", 1}, {"money", 50}, {"time_new", yesterday}});

  run_day();
  // Two page visits between the two day runs. The second run has to bring the row of the first up
  // to date and not add another.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(shop().get("/").status, 200);
  run_day();

  Json rows = sql_rows(db(), "SELECT * FROM admin_data WHERE time=" + std::to_string(today));
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  const Json& row = rows[0];
  // Compared with the table itself, because other tests of the suite may have added users.
  EXPECT_EQ(row["user_nub"], scalar("SELECT COUNT(*) FROM user"));
  EXPECT_EQ(row["goods_nub"], 2);
  EXPECT_EQ(row["goods_money"], 300);
  EXPECT_EQ(row["canka_nub"], 1);
  EXPECT_EQ(row["canka_money"], 1000);
  // This matches the two card sales, 1000 completed and 500 frozen; the goods sale of 300 is not
  // in it.
  EXPECT_EQ(row["total_money"], 1500);
  // Only the withdrawal with status 2 counts; the 50 with status 1 is left out.
  EXPECT_EQ(row["total_tixian"], 700);
  if (on_postgres()) {
    // The instances share one row per calendar day: the day's statistics
    // carry the whole of the day that ended, none of today's visits.
    EXPECT_EQ(row["web_nub"], 0);
  } else {
    EXPECT_EQ(row["web_nub"], 2) << "the second run counts the visits since the first";
  }
}

TEST_F(Jobs, ConsoleExplainsAnUnknownLevel) {
  // Sent directly and not through run_level(), which would wait for a report that an unknown level
  // doesn't give.
  shop().command("jobs week");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (shop().output().find("用法：jobs minute | jobs hour | jobs day") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << shop().output();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace
}  // namespace orvane::test
