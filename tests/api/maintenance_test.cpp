// The admin dashboard's figures and the clean-up commands, over HTTP on the
// real program; rows are arranged in its database.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "fake_supplier.h"
#include "storage/ini_file.h"
#include "storage/statuses.h"
#include "tasks/maintenance.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Well clear of the 30-day line on either side.
std::int64_t old_time() { return now() - kCleanUpAge - 3600; }
// An hour younger than the limit, which is far more than a test takes, so the row can't grow too
// old while the test runs.
std::int64_t recent_time() { return now() - kCleanUpAge + 3600; }

// The tests share one shop and its database. A test that checks a whole table or an exact number
// of deleted rows therefore empties that table first.
class DashboardAndCleanUps : public SharedShopTest {
 protected:
  // Takes the row by value, gives it an order number of its own (M1, M2 and so on) in place of any
  // the caller set, and returns the new row's id. The type is filled in only when it is missing.
  static std::int64_t add_order(Json row) {
    static int serial = 0;
    row["order_id"] = "M" + std::to_string(++serial);
    if (!row.contains("type")) row["type"] = kGoodsOrder;
    return insert_row(db(), "orders", row);
  }
  static fs::path log_dir() { return shop().data_dir() / "日志"; }
};

TEST_F(DashboardAndCleanUps, DashboardCountsOrdersPaidInItsDayAndPendingWithdrawals) {
  // The program's own function gives the start of the day, so the rows below sit exactly on the
  // limits it uses.
  const std::int64_t start = dashboard_day_start(now());
  // In the day (after its start, up to and including its end); above 32 bits in all.
  add_order({{"status", kCompleted}, {"money", 3000000000LL}, {"time_new", start}, {"time_pay", start + 1}});
  // The day runs from just after its start up to and including start + 86400. This order is on the
  // upper limit and counts; the ones paid at start and at start + 86401 don't.
  add_order({{"status", kRefunded}, {"money", 200}, {"time_new", start}, {"time_pay", start + 86400}});
  // Outside it, or not paid.
  add_order({{"status", kCompleted}, {"money", 400}, {"time_new", start}, {"time_pay", start}});
  add_order({{"status", kCompleted}, {"money", 800}, {"time_new", start}, {"time_pay", start + 86401}});
  // Created within the day but not paid: the payment time decides, not the creation time. The next
  // order leaves time_pay out altogether.
  add_order({{"status", kAwaitingPayment}, {"money", 1600}, {"time_new", start + 10}, {"time_pay", 0}});
  add_order({{"status", kAwaitingPayment}, {"money", 3200}, {"time_new", start + 10}});
  // Two of the four withdrawals have status 1, the pending one, which gives tixian_nub 2.
  for (int status : {1, 1, 2, 3}) insert_row(db(), "tixian", {{"user_id", 2}, {"status", status}, {"money", 100}});

  // Read first because other tests of the shared shop may have opened pages. The one visit below
  // must add exactly 1, and the admin calls themselves nothing.
  const std::int64_t views = admin("/api/admin/data4")["data"]["pv"].get<std::int64_t>();
  shop().get("/");
  const Json reply = admin("/api/admin/data4");
  EXPECT_EQ(reply["message"], "获取成功");
  EXPECT_EQ(reply["code"], 0);
  // 3000000000 + 200 from the two orders paid within the day.
  const Json expected = {{"pv", views + 1}, {"order_money", 3000000200LL}, {"order_nub", 2}, {"tixian_nub", 2}};
  EXPECT_EQ(reply["data"], expected);
}

TEST_F(DashboardAndCleanUps, ChartShowsTheLast31DaysOldestFirstAtMost30Rows) {
  exec("DELETE FROM admin_data");
  const std::int64_t edge = now() - kChartSpan;
  std::vector<std::int64_t> inside;
  // Steps of 80000 seconds, a little less than a day, put 31 rows within the span: the last lies
  // 3600 + 30 * 80000 = 2403600 seconds after its edge.
  for (int day = 0; day < 31; ++day) inside.push_back(edge + 3600 + day * 80000);
  // Inserted newest first, with rows just outside the span.
  for (auto it = inside.rbegin(); it != inside.rend(); ++it)
    insert_row(db(), "admin_data", {{"time", *it}, {"user_nub", 7}, {"web_nub", *it % 1000}});
  // This row and the next are older than the span. If either were let in, it would come first and
  // shift the whole list.
  insert_row(db(), "admin_data", {{"time", edge - 3600}});
  insert_row(db(), "admin_data", {{"time", edge - 86400}});

  const Json reply = admin("/api/admin/echarts");
  EXPECT_EQ(reply["message"], "查询成功");
  const Json& list = reply["data"]["list"];
  // Of the 31 rows inside the span, 30 are returned. The loop below expects inside[0] to
  // inside[29], so the one left out is the newest.
  ASSERT_EQ(list.size(), 30u) << reply.dump();
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]["time"], inside[i]) << i;
    // web_nub was derived from the row's time, so this shows that the figures stay with their own
    // row.
    EXPECT_EQ(list[i]["web_nub"], inside[i] % 1000) << i;
  }
  EXPECT_EQ(list[0]["user_nub"], 7);
}

TEST_F(DashboardAndCleanUps, ChangeLogComesFromTheConfiguredAddress) {
  IniFile ini;
  ini.set_file(shop().data_dir() / "数据" / "Config.ini");
  // Writes the address into the settings file of the running shop and asks at once, so the program
  // has to pick up the change without a restart.
  const auto log_reply = [&](const std::string& url) {
    ini.write("更新日志地址", url, "程序设置");
    return admin("/api/admin/version/log");
  };
  // None set: nothing fetched, nothing shown.
  const Json none = log_reply("");
  EXPECT_EQ(none["code"], 0);
  EXPECT_EQ(none["data"]["list"], Json::array());

  // Entries are separated by an empty line. In each, the first line is the version, the second the
  // date, and the rest the notes.
  FakeSupplier maker({200}, "v2\r\n2026-12-01\r\n<script>x</script>\r\n\r\nv1\r\n2026-11-01\r\n");
  const Json fetched = log_reply(maker.url("/log.txt"));
  EXPECT_EQ(fetched["message"], "获取成功");
  // The date goes into a badge, and the notes follow after a br with their markup escaped. v1 has
  // no notes and so gets no br.
  const Json expected = Json::parse(
      R"([{"version":"v2","content":"<span class=\"layui-badge layui-bg-gray\">2026-12-01</span><br>&lt;script&gt;x&lt;/script&gt;"},)"
      R"({"version":"v1","content":"<span class=\"layui-badge layui-bg-gray\">2026-11-01</span>"}])");
  EXPECT_EQ(fetched["data"]["list"], expected);
  ASSERT_EQ(maker.requests().size(), 1u);
  EXPECT_EQ(maker.requests()[0], "GET /log.txt HTTP/1.1");

  // A source that answers 404 has to give an error and not an empty list, which stands for no
  // address being set.
  FakeSupplier broken({404}, "");
  const Json failed = log_reply(broken.url("/log.txt"));
  EXPECT_EQ(failed["code"], 2000);
  EXPECT_EQ(failed["message"], "获取更新日志失败");
  // The address is emptied again because later tests use the same shop.
  ini.write("更新日志地址", "", "程序设置");
}

TEST_F(DashboardAndCleanUps, CleanUpsDeleteRowsOlderThan30Days) {
  struct Case {
    const char* route;
    const char* table;
    const char* time_column;
    const char* message;
  };
  const Case cases[] = {
      {"/api/tool/money/clear", "money", "time", "删除2条账单记录"},
      {"/api/tool/order/clear", "orders", "time_new", "删除2条订单"},
      {"/api/tool/keys/clear", "keys_order", "time", "删除2条出卡记录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const std::string table = c.table;
    // Emptied first, so the number in the message and the ids left over come from the three rows
    // below alone.
    exec("DELETE FROM " + table);
    // Adds a row with the given time in the table's own time column. Only orders have a status;
    // for the other two tables it is ignored.
    const auto add = [&](std::int64_t time, int status) {
      Json row = {{c.time_column, time}};
      if (table == "orders") {
        row["status"] = status;
        return add_order(row);
      }
      return insert_row(db(), table, row);
    };
    // Unpaid and completed orders go alike.
    add(old_time(), kAwaitingPayment);
    add(old_time(), kCompleted);
    const std::int64_t kept = add(recent_time(), kCompleted);

    const Json reply = admin(c.route);
    EXPECT_EQ(reply["message"], c.message);
    EXPECT_EQ(reply["code"], 0);
    // The query gives one line for each row, so a single id with its line end means that only the
    // recent row is left.
    EXPECT_EQ(sql_text(db(), "SELECT id FROM " + table), std::to_string(kept) + "\n");
  }
}

TEST_F(DashboardAndCleanUps, OrderCleanUpKeepsWhatIsOwedAndEveryPaymentCountsOnce) {
  exec("DELETE FROM orders");
  const std::int64_t goods = insert_row(db(), "goods", {{"name", "keys"}, {"type", 1}, {"stock", 5}});
  // Still owed to a seller or buyer: they stay, however old.
  std::vector<std::int64_t> owed;
  // These four states keep an order from being deleted. Each gets a transaction number, so a
  // number noted for an order that stays would show in the last check.
  for (int status : {kFrozen, kRefundPending, kProcessing, kDelivering})
    owed.push_back(add_order({{"status", status}, {"time_new", old_time()}, {"trade_no", "OWED" + std::to_string(status)}}));
  // A paying order gives its reserved keys back; a paid one leaves its transaction number.
  add_order({{"status", kPaying}, {"goods_id", goods}, {"nub", 3}, {"time_new", old_time()}});
  add_order({{"status", kCompleted}, {"goods_id", goods}, {"nub", 1}, {"time_new", old_time()}, {"trade_no", "T-OLD"}});

  // The paying and the completed order go; the four owed ones are not in the count.
  EXPECT_EQ(admin("/api/tool/order/clear")["message"], "删除2条订单");
  std::string owed_ids;
  for (std::int64_t id : owed) owed_ids += std::to_string(id) + "\n";
  // Ids grow with each insert, so the order in which the rows were added is also the order by id.
  EXPECT_EQ(sql_text(db(), "SELECT id FROM orders ORDER BY id"), owed_ids);
  // 5 in stock plus the 3 of the paying order; the 1 piece of the completed order was sold and
  // doesn't come back.
  EXPECT_EQ(scalar("SELECT stock FROM goods WHERE id=" + std::to_string(goods)), 8);
  EXPECT_EQ(sql_text(db(), "SELECT trade_no FROM cleared_payment"), "T-OLD\n");
}

TEST_F(DashboardAndCleanUps, LogCleanUpRemovesLogFilesDirectlyInTheFolderOnly) {
  const fs::path dir = log_dir();
  const fs::path outside = shop().data_dir() / "keep.txt";
  write_file(dir / "a.txt", "a");
  write_file(dir / "server_2020-01-01.log", "old");
  write_file(dir / "notes.dat", "n");
  fs::create_directories(dir / "sub");
  write_file(dir / "sub" / "b.txt", "b");
  write_file(outside, "o");
  // The link has the name of a log file but points outside the folder. It must be neither counted
  // nor removed, and its target must stay.
  fs::create_symlink(outside, dir / "link.txt");
  // The logger's own files of today are counted but kept.
  std::vector<fs::path> open_logs;
  // Gathers the logs the program writes itself; the old one added above is left out, as it is
  // expected to go.
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".log" && entry.path().filename() != "server_2020-01-01.log")
      open_logs.push_back(entry.path());
  ASSERT_FALSE(open_logs.empty());

  // a.txt and the old log make 2, and the open logs are added: with one open log the message says
  // 3. The .dat file, the subfolder and the link don't count.
  const std::string found = std::to_string(2 + open_logs.size());
  EXPECT_EQ(admin("/api/tool/log/clear")["message"], "清理" + found + "条日志");
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_FALSE(fs::exists(dir / "server_2020-01-01.log"));
  for (const fs::path& kept : {dir / "notes.dat", dir / "sub" / "b.txt", outside}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  for (const fs::path& open : open_logs) EXPECT_TRUE(fs::exists(open)) << open;

  // With the folder gone altogether, the clean-up still succeeds and reports 0.
  fs::remove_all(dir);
  const Json none = admin("/api/tool/log/clear");
  EXPECT_EQ(none["message"], "清理0条日志");
  EXPECT_EQ(none["code"], 0);
}

TEST_F(DashboardAndCleanUps, OnlyTheAdministratorMayCall) {
  exec("DELETE FROM money");
  // Old enough to be deleted by the money clean-up, so it would be gone at the end if one of the
  // refused calls had done its work.
  insert_row(db(), "money", {{"time", old_time()}});
  const Buyer buyer = make_buyer(shop(), "statsbuyer", 0);
  ASSERT_FALSE(buyer.token.empty());
  for (const char* route : {"/api/admin/data4", "/api/admin/echarts", "/api/admin/version/log", "/api/tool/money/clear",
                            "/api/tool/order/clear", "/api/tool/keys/clear", "/api/tool/log/clear"}) {
    // Each route is called once without a token and once as an ordinary buyer; being logged in
    // isn't enough.
    for (const std::string& token : {std::string(), buyer.token}) {
      const Json reply = shop().api(route, Json::object(), token);
      EXPECT_EQ(reply["code"], 2001) << route << (token.empty() ? " anonymous" : " buyer");
      EXPECT_FALSE(reply["data"].contains("list")) << route;
    }
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM money"), 1);
}

}  // namespace
}  // namespace orvane::test
