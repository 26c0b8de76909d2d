// First start, restarts and repairs of the data folder, over real HTTP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <regex>

#include "api_test_support.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// Starts the shop on temporary data folders and checks what it leaves on disk, in its database and
// in its printed output. The restart tests run a first shop in an inner block and stop it, change
// or remove files while nothing is running, then start a second shop on the same folder and look
// at what was repaired and what was kept. Installation is judged by counting progress lines in the
// output: step 1 goes with the server configuration and step 2 with the database. Checks that
// depend on SQLite or on local files are skipped or replaced when the tests run on PostgreSQL.
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// Returns the raw bytes of the file, because the byte-order mark checked below is not part of the
// parsed settings.
std::string web_conf_text(const fs::path& data) { return read_file(data / "数据" / "WebConf.json"); }

}  // namespace

TEST(FirstStart, ExtractsBothArchivesAndServesTheShop) {
  TempDir dir;
  const fs::path data = dir.path() / "Data";
  Shop shop(data);
  ASSERT_TRUE(shop.start()) << shop.output();

  for (const char* item : {"配置.conf", "网页", "网页/file", "网页/tmp", "网页/wechat", "模板/index.esp",
                           "模板/sureness.esp", "配置", "日志", "数据/data.db", "数据/WebConf.json",
                           "数据/PayConf.json", "数据/Session.json", "数据/Tool.json", "数据/Config.ini"})
    EXPECT_TRUE(fs::exists(data / item)) << item;
  // Both archives have to be gone once they are unpacked.
  EXPECT_FALSE(fs::exists(data / "Web.zip"));
  EXPECT_FALSE(fs::exists(data / "Data.zip"));
  EXPECT_NE(read_file(data / "数据" / "Config.ini").find("5.1"), std::string::npos);

  // The cache settings file is named inside the data folder.
  std::smatch cache_item;
  const std::string server_conf = read_file(data / "配置.conf");
  // Captures the rest of the line after the label and its spaces. The pattern stops before a
  // carriage return as well as a newline, so a file with Windows line ends gives no stray
  // character at the end of the path.
  ASSERT_TRUE(std::regex_search(server_conf, cache_item, std::regex("缓存-配置文件:[ ]*([^\r\n]*)"))) << server_conf;
  // weakly_canonical also accepts a path that does not exist yet, and it brings both sides to one
  // form, so different spellings of the same location compare as equal.
  EXPECT_EQ(fs::weakly_canonical(fs::path(cache_item[1].str())),
            fs::weakly_canonical(data / "配置" / "缓存设置.json"));

  if (!on_postgres()) {
    const std::string conf_text = web_conf_text(data);
    EXPECT_EQ(conf_text.rfind("\xEF\xBB\xBF", 0), 0u) << "WebConf.json keeps its byte-order mark";
  }
  const Json conf = settings_document(shop, "WebConf");
  const std::string key = conf.value("kelpay_key", "");
  // The generated key is 32 letters long: sixteen pairs of a lower-case letter followed by an
  // upper-case one.
  EXPECT_TRUE(std::regex_match(key, std::regex("([a-z][A-Z]){16}"))) << key;

  HttpReply page = shop.get("/");
  EXPECT_EQ(page.status, 200);
  // The expected texts come from the stored settings, so the page is checked for real substitution
  // whatever defaults the archive brings.
  EXPECT_NE(page.body.find("<title>" + conf.value("title", "") + "</title>"), std::string::npos);
  EXPECT_NE(page.body.find(conf.value("keywords", "")), std::string::npos);
  EXPECT_NE(page.body.find(conf.value("descript", "")), std::string::npos);
  EXPECT_NE(page.body.find("<script>" + conf.value("js", "") + "</script>"), std::string::npos);
  EXPECT_EQ(page.body.find("{{title}}"), std::string::npos);

  HttpReply admin = shop.get("/admin");
  // The redirect itself is examined, so the request must not follow it to the login page.
  EXPECT_EQ(admin.status, 302);
  EXPECT_EQ(admin.header("location"), "/admin/page/user/login.html");

  // A dash followed by the shop's own key is a valid address that redirects. Only the presence of
  // a target is checked, not where it leads.
  HttpReply help = shop.get("/-" + key);
  EXPECT_EQ(help.status, 302);
  EXPECT_FALSE(help.header("location").empty());

  HttpReply missing = shop.get("/no/such/file.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("404"), std::string::npos);

  const std::string output = shop.output();
  // Each step must reach 100% exactly once; a second line would mean that an archive was unpacked
  // twice.
  EXPECT_EQ(count_of(output, "正在安装（1）100%"), 1);
  EXPECT_EQ(count_of(output, "正在安装（2）100%"), 1);
  EXPECT_EQ(shop.stop(), 0);
}

TEST(FirstStart, UnknownPlaceholderStaysAndVisitsAreSaved) {
  TempDir dir;
  const fs::path data = dir.path() / "Data";
  {
    // This run only unpacks the files, so that the template can be replaced before the shop starts
    // again.
    Shop shop(data);
    ASSERT_TRUE(shop.start()) << shop.output();
    ASSERT_EQ(shop.stop(), 0);
  }
  // Mixes a known and an unknown placeholder: the first must be filled in, and the second must
  // stay in the page as written instead of becoming empty.
  write_file(data / "模板" / "index.esp", "<h1>{{title}}</h1><p>{{not_a_key}}</p>");
  Shop shop(data);
  ASSERT_TRUE(shop.start()) << shop.output();
  HttpReply page = shop.get("/");
  EXPECT_NE(page.body.find("<p>{{not_a_key}}</p>"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("{{title}}"), std::string::npos);
  shop.get("/");
  ASSERT_EQ(shop.stop(), 0);
  // Two requests in this run, none counted in the first (it served no page).
  EXPECT_NE(read_file(data / "数据" / "Config.ini").find("=2"), std::string::npos);
}

TEST(Restart, SecondStartChangesNothingAndKeepsTheKey) {
  TempDir dir;
  const fs::path data = dir.path() / "Data";
  std::string key;
  {
    Shop shop(data);
    ASSERT_TRUE(shop.start()) << shop.output();
    key = settings_document(shop, "WebConf").value("kelpay_key", "");
    ASSERT_EQ(shop.stop(), 0);
  }
  const std::string db_before = read_file(data / "数据" / "data.db");
  Shop shop(data);
  ASSERT_TRUE(shop.start()) << shop.output();
  // A missing key reads as an empty string in both runs, and two empty strings would compare as
  // equal. This guard keeps the next check meaningful.
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(settings_document(shop, "WebConf").value("kelpay_key", ""), key);
  EXPECT_EQ(shop.get("/-" + key).status, 302);
  EXPECT_EQ(shop.stop(), 0);
  const std::string output = shop.output();
  EXPECT_EQ(output.find("正在安装"), std::string::npos) << "only the first start extracts";
  // None of the failure words of the start-up steps may appear, so running those steps again on a
  // finished database has to be harmless.
  for (const char* failure : {"迭代失败", "初始化失败", "字段失败"}) EXPECT_EQ(output.find(failure), std::string::npos);
}

TEST(Restart, DeletedServerConfigIsExtractedAgainOnce) {
  if (on_postgres()) GTEST_SKIP() << "the deleted 配置.conf held the PostgreSQL connection";
  TempDir dir;
  const fs::path data = dir.path() / "Data";
  {
    Shop shop(data);
    ASSERT_TRUE(shop.start()) << shop.output();
    shop.api("/api/no-such-route");
    ASSERT_EQ(shop.stop(), 0);
  }
  // Adds a table that no archive contains. If the restart replaced data.db, the marker would be
  // gone.
  sql_exec(data / "数据" / "data.db", "CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('kept');");
  fs::remove(data / "配置.conf");
  Shop shop(data);
  ASSERT_TRUE(shop.start()) << shop.output();
  EXPECT_TRUE(fs::exists(data / "配置.conf"));
  EXPECT_EQ(sql_text(data / "数据" / "data.db", "SELECT v FROM marker"), "kept\n");
  EXPECT_EQ(shop.stop(), 0);
  const std::string output = shop.output();
  EXPECT_EQ(count_of(output, "正在安装（1）100%"), 1);
  EXPECT_EQ(count_of(output, "正在安装（2）"), 0) << "the database was not replaced";
  EXPECT_EQ(count_of(output, "网站已启动"), 1) << "one server start";
}

TEST(Restart, DeletedDatabaseExtractsOnlyTheDataArchive) {
  TempDir dir;
  const fs::path data = dir.path() / "Data";
  {
    Shop shop(data);
    ASSERT_TRUE(shop.start()) << shop.output();
    ASSERT_EQ(shop.stop(), 0);
  }
  // An owner's server setting survives: it is in 配置.conf, which is not touched.
  std::string conf = read_file(data / "配置.conf");
  const std::string from = "网站名称:";
  const auto at = conf.find(from);
  ASSERT_NE(at, std::string::npos);
  // The replaced range runs up to the newline and so includes the carriage return before it; the
  // new text ends with its own to keep the line end unchanged.
  conf.replace(at, conf.find('\n', at) - at, "网站名称:                       我的小店\r");
  write_file(data / "配置.conf", conf);
  fs::remove(data / "数据" / "data.db");

  Shop shop(data);
  ASSERT_TRUE(shop.start()) << shop.output();
  EXPECT_TRUE(fs::exists(data / "数据" / "data.db"));
  EXPECT_NE(read_file(data / "配置.conf").find("我的小店"), std::string::npos);
  EXPECT_EQ(shop.stop(), 0);
  const std::string output = shop.output();
  EXPECT_EQ(count_of(output, "正在安装（1）"), 0);
  EXPECT_EQ(count_of(output, "正在安装（2）100%"), 1);
}

TEST(Restart, OlderReleaseDatabaseIsMigratedKeepingRows) {
  if (on_postgres()) GTEST_SKIP() << "an older release's data.db; PostgreSQL databases start at the current schema";
  TempDir dir;
  const fs::path data = dir.path() / "Data";
  {
    Shop shop(data);
    ASSERT_TRUE(shop.start()) << shop.output();
    ASSERT_EQ(shop.stop(), 0);
  }
  // The statements below rebuild an older shape: order_id is an INTEGER, goods has a VARCHAR hide
  // and no keys column, orders lacks two columns, and the menu entry 112 and the refill_card table
  // are missing. The checks after the restart take up these points one by one.
  const fs::path db = data / "数据" / "data.db";
  // Bring the tables back to an older release's shape.
  sql_exec(db,
           "DROP TABLE keys_order;"
           "CREATE TABLE keys_order (id INTEGER PRIMARY KEY AUTOINCREMENT, keys TEXT, user_id INTEGER, user_name "
           "VARCHAR, user_info VARCHAR, goods_id INTEGER, goods_name VARCHAR, order_id INTEGER, time INTEGER);"
           "INSERT INTO keys_order VALUES (7, 'K-1', 1, 'a', '', 2, 'g', 12345, 100);"
           "INSERT INTO keys_order VALUES (9, 'K-2', 1, 'a', '', 2, 'g', 12346, 101);"
           "ALTER TABLE goods RENAME TO goods_new;"
           "CREATE TABLE goods (id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, sort BIGINT, name VARCHAR, price "
           "BIGINT, price_agency BIGINT, price_cost BIGINT, stock INT DEFAULT (0), sales BIGINT, describe TEXT, "
           "image VARCHAR, type INT, hide VARCHAR, api_url VARCHAR, api_type VARCHAR, api_data VARCHAR, "
           "api_parameter VARCHAR, g_order INT, news TEXT, sold_out BOOLEAN, min INTEGER DEFAULT (1), max INTEGER "
           "DEFAULT (500), time BIGINT);"
           "INSERT INTO goods (id, sort, name, price, price_agency, hide) VALUES (41, 1, 'old goods', 500, 3, 'x');"
           "DROP TABLE goods_new;"
           "ALTER TABLE orders DROP COLUMN data; ALTER TABLE orders DROP COLUMN goods_type;"
           "DELETE FROM menu WHERE data='112';"
           "DROP TABLE refill_card;");
  Shop shop(data);
  ASSERT_TRUE(shop.start()) << shop.output();
  EXPECT_EQ(shop.stop(), 0);
  // The ids 7 and 9 leave a gap on purpose: a migration that copied the rows without their ids
  // would number them anew and fail here.
  EXPECT_EQ(sql_text(db, "SELECT id, keys, order_id FROM keys_order ORDER BY id"), "7|K-1|12345\n9|K-2|12346\n");
  EXPECT_EQ(sql_text(db, "SELECT type FROM pragma_table_info('keys_order') WHERE name='order_id'"), "VARCHAR\n");
  // The row keeps its id, name and hide value, but price_agency goes from 3 to 0, so the migration
  // does not carry that value over.
  EXPECT_EQ(sql_text(db, "SELECT id, name, price_agency, hide FROM goods"), "41|old goods|0|x\n");
  EXPECT_EQ(sql_text(db, "SELECT type FROM pragma_table_info('goods') WHERE name='hide'"), "TEXT\n");
  // The old table had no such column, so the migration must have added it, and added it once.
  EXPECT_EQ(sql_text(db, "SELECT count(*) FROM pragma_table_info('goods') WHERE name='keys'"), "1\n");
  EXPECT_EQ(sql_text(db, "SELECT count(*) FROM pragma_table_info('orders') WHERE name IN ('data','goods_type')"),
            "2\n");
  EXPECT_EQ(sql_text(db, "SELECT title FROM menu WHERE data='112'"), "订单查询\n");
  EXPECT_EQ(sql_text(db, "SELECT count(*) FROM sqlite_master WHERE name='refill_card'"), "1\n");
}

TEST(Lifecycle, TermSignalSavesAndExits) {
  TempDir dir;
  const fs::path data = dir.path() / "Data";
  Shop shop(data);
  ASSERT_TRUE(shop.start()) << shop.output();
  shop.get("/");
  // Getting the administrator's token needs a login, which creates the session that must still be
  // found after the exit.
  ASSERT_FALSE(shop.admin_token().empty());
  // Makes the running shop print its state; the line with the port is looked for in the output
  // after the exit.
  shop.command("status");
  EXPECT_EQ(shop.signal_and_wait(SIGTERM, 5), 0);
  EXPECT_NE(shop.output().find("端口：" + std::to_string(shop.port())), std::string::npos);
  EXPECT_NE(read_file(data / "数据" / "Config.ini").find("=1"), std::string::npos) << "the visit is saved";
  if (on_postgres()) {
    EXPECT_GT(sql_scalar(shop_db(shop), "SELECT COUNT(*) FROM user_session"), 0) << "sessions are kept in the database";
    // On PostgreSQL the sessions are in the user_session table, so the file check below does not
    // apply.
    return;
  }
  const std::string sessions = read_file(data / "数据" / "Session.json");
  EXPECT_NE(sessions.find("\"userid\""), std::string::npos) << "sessions are saved on exit";
}

TEST(Lifecycle, PortInUseEndsWithTheStartFailure) {
  TempDir dir;
  Shop first(dir.path() / "A");
  ASSERT_TRUE(first.start()) << first.output();
  // Takes the port of the first shop but a folder of its own, so the port is the only thing the
  // two compete for.
  Shop second(dir.path() / "B", first.port());
  ASSERT_TRUE(second.launch());
  // Signal 0 delivers nothing, so this only waits: the second shop has to give up by itself with
  // exit code 1.
  EXPECT_EQ(second.signal_and_wait(0, 30), 1);
  EXPECT_NE(second.output().find("网站启动失败！"), std::string::npos) << second.output();
}

}  // namespace orvane::test
