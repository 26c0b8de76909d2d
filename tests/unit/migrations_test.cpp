/*
 * Checks that run_migrations brings older SQLite databases up to date without losing rows, and
 * that it leaves the database usable when a step fails. The fixture builds a current database in a
 * temporary directory; tests then age or damage it with SQL, migrate, and compare schema, rows and
 * printed text. No output means that the run had nothing to report. A second migrate() on the same
 * database plays the next program start. One test looks at the seed rows alone.
 */
#include <gtest/gtest.h>

#include "storage/database.h"
#include "storage/migrations.h"
#include "storage/sql_builders.h"
#include "storage_test_support.h"

namespace orvane {
namespace {

// Databases of older releases, made from the current schema and seed rows by
// a few statements each.
class MigrationsTest : public ::testing::Test {
 protected:
  // The schema has to come first, as the seed rows need its tables. A fatal failure in here keeps
  // the test body from running.
  void SetUp() override {
    ASSERT_TRUE(db.open(dir.path() / "data.db", 2));
    run(testing_support::schema_sql());
    run(testing_support::seed_sql());
  }
  // A failed ASSERT leaves only this helper: the calling test is marked as failed but goes on with
  // its next line.
  void run(const std::string& sql) {
    auto conn = db.acquire();
    ASSERT_TRUE(conn->execute_script(sql)) << conn->last_error();
  }
  // Runs the migrations and returns what they printed (log lines and the
  // headless message boxes).
  std::string migrate() {
    ::testing::internal::CaptureStdout();
    {
      auto conn = db.acquire();
      run_migrations(*conn);
    }
    // This also ends the capture, so a test that migrates twice gets the output of each run
    // separately.
    return ::testing::internal::GetCapturedStdout();
  }
  // Schema and every row of every table.
  Json snapshot() {
    // Rows are read in rowid order and schema entries by name, so that two snapshots of the same
    // content compare equal. SQLite's own tables, such as the one with the AUTOINCREMENT counters,
    // are left out.
    Json all = Json::object();
    auto tables = db.query("SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    all["schema"] = *tables;
    for (const auto& t : *tables)
      if (t["type"] == "table") all[t["name"].get<std::string>()] = *db.query("SELECT * FROM [" + t["name"].get<std::string>() + "] ORDER BY rowid");
    return all;
  }
  bool column(const char* table, const char* name, const char* type = "") {
    auto conn = db.acquire();
    return column_matches(*conn, table, name, type);
  }
  // A query that fails reads as a missing index.
  bool index_exists(const char* name) {
    auto rows = db.query("SELECT name FROM sqlite_master WHERE type='index' AND name=?", {name});
    return rows && !rows->empty();
  }
  bool exists(const char* table) {
    auto conn = db.acquire();
    return table_exists(*conn, table);
  }
  // Declared before db and therefore destroyed after it, so the database object goes first.
  testing_support::TempDir dir;
  Database db;
};

// Each step has to notice that its work is already done; a needless rebuild or a repeated insert
// would show up in the snapshot or the output.
TEST_F(MigrationsTest, CurrentDatabaseIsLeftAlone) {
  Json before = snapshot();
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(snapshot(), before);
}

// These values are spelled out here, so a change to the seed rows has to be made in this test as
// well. Grades and payment apps are compared as whole lists, so an extra row fails too.
TEST_F(MigrationsTest, SeedRowsTheShopReliesOn) {
  EXPECT_EQ((*db.first_row("SELECT name FROM user WHERE id=1"))["name"], "owner519");
  EXPECT_EQ(*db.query("SELECT id, name, money, price, discount, rebate1, rebate2 FROM grade ORDER BY id"),
            Json::parse(R"([
              {"id":1,"name":"普通用户","money":0,"price":0,"discount":100,"rebate1":10,"rebate2":5},
              {"id":2,"name":"黄金用户","money":1000,"price":0,"discount":95,"rebate1":15,"rebate2":10},
              {"id":3,"name":"铂金用户","money":10000,"price":2000,"discount":90,"rebate1":20,"rebate2":15},
              {"id":4,"name":"钻石用户","money":50000,"price":5000,"discount":85,"rebate1":20,"rebate2":15}])"));
  EXPECT_TRUE(db.first_row("SELECT id FROM sort WHERE id=1"));
  EXPECT_EQ((*db.first_row("SELECT COUNT(*) AS n FROM menu WHERE type=1 AND p_id=0"))["n"], 5);
  // Stock of key goods is the number of their keys.
  auto key_goods = *db.query(
      "SELECT g.id, g.stock, (SELECT COUNT(*) FROM keys k WHERE k.goods_id=g.id) AS n FROM goods g WHERE g.type=1");
  // Without this the loop below would pass on an empty list and check nothing.
  ASSERT_FALSE(key_goods.empty());
  for (const auto& g : key_goods) {
    EXPECT_GT(g["n"].get<int>(), 0);
    EXPECT_EQ(g["stock"], g["n"]) << g.dump();
  }
  EXPECT_EQ((*db.query("SELECT packages FROM pay_app ORDER BY id")),
            Json::parse(R"([{"packages":"com.eg.android.AlipayGphone"},{"packages":"com.tencent.mm"},
                            {"packages":"com.tencent.mobileqq"},{"packages":"com.unionpay"}])"));
}

// keys_order is set back to a numeric order_id with two rows, ids 4 and 9. The migration has to
// change the type by building the table anew, and the rows have to come through it, so 20240101 is
// afterwards read as "20240101".
TEST_F(MigrationsTest, IntegerOrderIdsAreRebuiltAsText) {
  run(R"(DROP TABLE keys_order;
         CREATE TABLE keys_order (id INTEGER PRIMARY KEY AUTOINCREMENT, keys TEXT, user_id INTEGER,
             user_name VARCHAR, user_info VARCHAR, goods_id INTEGER, goods_name VARCHAR, order_id INTEGER,
             time INTEGER);
         INSERT INTO keys_order VALUES (4, '["A-1"]', 2, 'amy', '', 1, 'card', 20240101, 100);
         INSERT INTO keys_order VALUES (9, '["B-2"]', 3, 'bob', 'qq 1', 2, 'pack', 20240102, 200);)");
  Json rows_before = *db.query("SELECT * FROM keys_order ORDER BY id");
  EXPECT_EQ(migrate(), "");
  EXPECT_TRUE(column("keys_order", "order_id", "VARCHAR"));
  // The working table of the rebuild must be gone, since one that stays behind blocks a later
  // rebuild.
  EXPECT_FALSE(exists("sqlitestudio_temp_table"));
  // Same rows; order numbers now read as texts.
  for (auto& row : rows_before) row["order_id"] = std::to_string(row["order_id"].get<std::int64_t>());
  EXPECT_EQ(*db.query("SELECT * FROM keys_order ORDER BY id"), rows_before);
  // Ids keep counting from where they were.
  ASSERT_TRUE(db.execute("INSERT INTO keys_order (keys) VALUES ('x')"));
  // The highest id was 9, so the next row gets 10.
  EXPECT_EQ((*db.first_row("SELECT MAX(id) AS id FROM keys_order"))["id"], 10);
}

// "5/7" in the message names the failed statement and the total. The equal snapshot shows that the
// four statements before it were undone as well. DROP TABLE takes the table's indexes with it, so
// the setup makes keys_order_order_id again and the comparison covers it too.
TEST_F(MigrationsTest, FailedRebuildKeepsTheOldTable) {
  // Without user_info the copy back (statement 5) fails.
  run(R"(DROP TABLE keys_order;
         CREATE TABLE keys_order (id INTEGER PRIMARY KEY AUTOINCREMENT, keys TEXT, user_id INTEGER,
             user_name VARCHAR, goods_id INTEGER, goods_name VARCHAR, order_id INTEGER, time INTEGER);
         INSERT INTO keys_order VALUES (4, 'k', 2, 'amy', 1, 'card', 20240101, 100);
         CREATE INDEX keys_order_order_id ON keys_order (order_id);)");
  Json before = snapshot();
  std::string out = migrate();
  EXPECT_NE(out.find("出卡记录数据迭代失败5/7"), std::string::npos) << out;
  EXPECT_EQ(snapshot(), before);
  // The next start tries again from the same state.
  EXPECT_NE(migrate().find("出卡记录数据迭代失败5/7"), std::string::npos);
  EXPECT_EQ(snapshot(), before);
}

// The rebuild wants to create a working table of this name, finds it taken and gives up at
// statement 2 of 7. keys_order has to keep its numeric column, its row and its index.
TEST_F(MigrationsTest, LeftOverTemporaryTableStopsTheRebuildAtStepTwo) {
  run(R"(DROP TABLE keys_order;
         CREATE TABLE keys_order (id INTEGER PRIMARY KEY AUTOINCREMENT, keys TEXT, user_id INTEGER,
             user_name VARCHAR, user_info VARCHAR, goods_id INTEGER, goods_name VARCHAR, order_id INTEGER,
             time INTEGER);
         INSERT INTO keys_order (keys) VALUES ('k');
         CREATE INDEX keys_order_order_id ON keys_order (order_id);
         CREATE TABLE sqlitestudio_temp_table (x);)");
  Json before = snapshot();
  EXPECT_NE(migrate().find("出卡记录数据迭代失败2/7"), std::string::npos);
  EXPECT_EQ(snapshot(), before);
}

// Here goods has its keys column but an old type for hide. The two rows have a gap between their
// ids, and one has NULL in hide and keys, so the comparison would notice renumbered rows or a NULL
// turned into an empty text.
TEST_F(MigrationsTest, VarcharHideIsRebuiltAsTextKeepingRowsAndAgencyGrades) {
  run(R"(DROP TABLE goods;
         CREATE TABLE goods (id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, sort BIGINT, name VARCHAR, price BIGINT,
             price_agency BIGINT, price_cost BIGINT, stock INT DEFAULT (0), sales BIGINT, describe TEXT,
             image VARCHAR, type INT, hide VARCHAR, api_url VARCHAR, api_type VARCHAR, api_data VARCHAR,
             api_parameter VARCHAR, g_order INT, news TEXT, sold_out BOOLEAN, min INTEGER DEFAULT (1),
             max INTEGER DEFAULT (500), time BIGINT, keys VARCHAR);
         INSERT INTO goods (id, sort, name, price, price_agency, hide, sold_out, keys)
             VALUES (3, 1, 'a', 100, 2, '<p>after sale</p>', 1, 'fixed'), (8, 1, 'b', 200, 4, NULL, 0, NULL);)");
  Json rows_before = *db.query("SELECT * FROM goods ORDER BY id");
  EXPECT_EQ(migrate(), "");
  EXPECT_TRUE(column("goods", "hide", "TEXT"));
  EXPECT_EQ(*db.query("SELECT * FROM goods ORDER BY id"), rows_before);
  // Already covered by the row comparison, but named because a goods table without keys has this
  // value reset.
  EXPECT_EQ((*db.first_row("SELECT price_agency FROM goods WHERE id=8"))["price_agency"], 4);
  EXPECT_FALSE(exists("sqlitestudio_temp_table"));
}

// A missing keys column is what makes the migration set price_agency to 0. The update first gives
// each row id * 10, so that afterwards the number of zeros equals the number of rows only if all
// of them were reset.
TEST_F(MigrationsTest, GoodsWithoutKeysGetTheColumnAndLoseAgencyValues) {
  run(R"(ALTER TABLE goods DROP COLUMN keys;
         UPDATE goods SET price_agency = id * 10;)");
  // Makes sure that the column is really gone; otherwise the check after the migration would prove
  // nothing.
  ASSERT_FALSE(column("goods", "keys"));
  const auto goods_count = (*db.first_row("SELECT COUNT(*) AS n FROM goods"))["n"];
  migrate();
  EXPECT_TRUE(column("goods", "keys", "VARCHAR"));
  EXPECT_EQ((*db.first_row("SELECT COUNT(*) AS n FROM goods WHERE price_agency=0"))["n"], goods_count);
}

// The counterpart of the test above: with keys present, the reset must not run, or each start
// would wipe the agency values.
TEST_F(MigrationsTest, GoodsWithKeysKeepAgencyValues) {
  Json before = *db.query("SELECT id, price_agency FROM goods ORDER BY id");
  // At least one value has to differ from 0, or a wrong reset would go unnoticed.
  ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](const Json& r) { return r["price_agency"] != 0; }));
  migrate();
  EXPECT_EQ(*db.query("SELECT id, price_agency FROM goods ORDER BY id"), before);
}

// A default row is recognised by its type and data, not by its title. The row with data 4
// therefore counts as present although its title, order and hide were edited: it is neither
// overwritten nor added a second time, and the total stays at 5.
TEST_F(MigrationsTest, DefaultMenuRowsComeBackAndEditsStay) {
  run(R"(DELETE FROM menu WHERE type=1 AND data='112';
         UPDATE menu SET title='二手卡', _order=99, hide=1 WHERE type=1 AND data='4';)");
  EXPECT_EQ(migrate(), "");
  auto back = db.query("SELECT p_id, _order, type, title, data, hide FROM menu WHERE data='112'");
  EXPECT_EQ(*back, Json::parse(R"([{"p_id":0,"_order":10,"type":1,"title":"订单查询","data":"112","hide":0}])"));
  auto edited = db.query("SELECT title, _order, hide FROM menu WHERE type=1 AND data='4'");
  EXPECT_EQ(*edited, Json::parse(R"([{"title":"二手卡","_order":99,"hide":1}])"));
  EXPECT_EQ((*db.first_row("SELECT COUNT(*) AS n FROM menu"))["n"], 5);
}

// Creating menu also has to fill it with its five default rows, while the other tables are checked
// for their columns only.
TEST_F(MigrationsTest, MissingTablesAreCreated) {
  run("DROP TABLE admin_data; DROP TABLE keys_order; DROP TABLE page; DROP TABLE menu; DROP TABLE refill_card;");
  EXPECT_EQ(migrate(), "");
  struct Case {
    const char* table;
    const char* column;
    const char* type;
  };
  const Case cases[] = {{"admin_data", "total_tixian", "INTEGER"}, {"keys_order", "order_id", "VARCHAR"},
                        {"keys_order", "keys", "TEXT"},            {"page", "data", "TEXT"},
                        {"menu", "hide", "INTEGER"},               {"menu", "_order", "INTEGER"},
                        {"refill_card", "user_id", "INTEGER"}};
  for (const auto& c : cases) EXPECT_TRUE(column(c.table, c.column, c.type)) << c.table << "." << c.column;
  EXPECT_EQ(*db.query("SELECT title, data, _order FROM menu ORDER BY _order"),
            Json::parse(R"([{"title":"首页","data":"0","_order":1},{"title":"订单查询","data":"112","_order":10},
                            {"title":"残卡交易","data":"4","_order":20},{"title":"福利网盘","data":"5","_order":30},
                            {"title":"公告","data":"6","_order":40}])"));
  // Created tables equal those of a fresh database.
  testing_support::TempDir fresh_dir;
  Database fresh;
  ASSERT_TRUE(fresh.open(fresh_dir.path() / "fresh.db", 1));
  { auto conn = fresh.acquire(); ASSERT_TRUE(conn->execute_script(testing_support::schema_sql())); }
  // SQLite keeps the text of CREATE TABLE, and that text is what is compared. A change to one of
  // these tables must therefore be made alike in the schema and in the migration, down to the
  // spacing inside the statement.
  for (const char* table : {"admin_data", "keys_order", "page", "menu", "refill_card"}) {
    const std::string sql = "SELECT sql FROM sqlite_master WHERE type='table' AND name=?";
    EXPECT_EQ(*db.first_row(sql, {table}), *fresh.first_row(sql, {table})) << table;
  }
}

TEST_F(MigrationsTest, MissingColumnsAreAdded) {
  // SQLite refuses to drop a column that an index uses, so orders_client_status goes before
  // client_address.
  run(R"(ALTER TABLE user DROP COLUMN keys;
         ALTER TABLE user DROP COLUMN avatar;
         ALTER TABLE orders DROP COLUMN data;
         ALTER TABLE orders DROP COLUMN goods_type;
         ALTER TABLE oem DROP COLUMN qq_group_link;
         DROP INDEX orders_client_status;
         ALTER TABLE orders DROP COLUMN client_address;
         ALTER TABLE orders DROP COLUMN delivery_attempts;
         ALTER TABLE orders DROP COLUMN delivery_due;
         ALTER TABLE orders DROP COLUMN secret_digest;)");
  EXPECT_EQ(migrate(), "");
  EXPECT_TRUE(column("orders", "secret_digest", "VARCHAR"));
  EXPECT_TRUE(column("user", "keys", "VARCHAR"));
  EXPECT_TRUE(column("user", "avatar", "VARCHAR"));
  EXPECT_TRUE(column("orders", "data", "TEXT"));
  EXPECT_TRUE(column("orders", "goods_type", "INTEGER"));
  EXPECT_TRUE(column("oem", "qq_group_link", "VARCHAR"));
  EXPECT_TRUE(column("orders", "client_address", "VARCHAR"));
  EXPECT_TRUE(column("orders", "delivery_attempts", "INTEGER"));
  EXPECT_TRUE(column("orders", "delivery_due", "INTEGER"));
  // Adding columns must leave the existing rows in place.
  EXPECT_EQ((*db.first_row("SELECT name FROM user WHERE id=1"))["name"], "owner519");
}

// Several steps have work to do here at once. The first run's output is not checked; what counts
// is that the second prints nothing and changes nothing, so no step waits for another start.
TEST_F(MigrationsTest, OldDatabaseIsCurrentAfterOneRun) {
  run(R"(ALTER TABLE user DROP COLUMN avatar;
         DROP TABLE page;
         DELETE FROM menu WHERE data='6';
         ALTER TABLE goods DROP COLUMN keys;)");
  migrate();
  Json after = snapshot();
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(snapshot(), after);
}

// The unique indexes of names and order numbers, and the plain index each
// replaces, with rows that duplicate a value.
struct UniqueCase {
  const char* table;
  const char* column;
  const char* unique_index;
  const char* plain_index;
  const char* duplicates;  // inserts two rows sharing one value
  const char* resolve;     // leaves one of them
  const char* reported;    // the duplicated value as the report names it
};

// The ids in the report text are those of the inserted rows, so the two have to be changed
// together.
const UniqueCase kUniqueCases[] = {
    {"user", "name", "user_name_unique", "user_name",
     "INSERT INTO user (id, name) VALUES (70, 'twin-name'), (71, 'twin-name');", "DELETE FROM user WHERE id=71;",
     "twin-name (70,71)"},
    {"orders", "order_id", "orders_order_id_unique", "orders_order_id",
     "INSERT INTO orders (id, order_id) VALUES (80, 'N-TWIN'), (81, 'N-TWIN');", "DELETE FROM orders WHERE id=81;",
     "N-TWIN (80,81)"},
};

// The plain index has to go once the unique one exists, since both would serve the same look-ups.
TEST_F(MigrationsTest, OldPlainIndexesBecomeUniqueWhenThereAreNoDuplicates) {
  for (const auto& c : kUniqueCases)
    run(std::string("DROP INDEX ") + c.unique_index + "; CREATE INDEX " + c.plain_index + " ON " + c.table + " (" +
        c.column + ");");
  EXPECT_EQ(migrate(), "");
  for (const auto& c : kUniqueCases) {
    EXPECT_TRUE(index_exists(c.unique_index)) << c.table;
    EXPECT_FALSE(index_exists(c.plain_index)) << c.table;
    // One INSERT carries both rows; the second breaks the unique index, and SQLite then undoes the
    // whole statement.
    EXPECT_FALSE(db.execute(c.duplicates)) << c.table << " refuses a duplicate";
  }
}

// The migration must not choose which of two rows to delete. It names the value with the ids of
// its rows, as in "twin-name (70,71)", and leaves both for someone to sort out.
TEST_F(MigrationsTest, DuplicatesAreReportedKeptAndRetriedAtTheNextStart) {
  for (const auto& c : kUniqueCases) run(std::string("DROP INDEX ") + c.unique_index + ";" + c.duplicates);
  const std::string out = migrate();
  for (const auto& c : kUniqueCases) {
    EXPECT_NE(out.find(c.reported), std::string::npos) << out;
    EXPECT_FALSE(index_exists(c.unique_index)) << c.table;
    // The setup only dropped the unique index, so the migration itself has to make this plain one.
    EXPECT_TRUE(index_exists(c.plain_index)) << c.table << " keeps its look-ups";
  }
  EXPECT_EQ((*db.first_row("SELECT COUNT(*) AS n FROM user WHERE name='twin-name'"))["n"], 2);
  EXPECT_EQ((*db.first_row("SELECT COUNT(*) AS n FROM orders WHERE order_id='N-TWIN'"))["n"], 2);

  // Still there at the next start; resolved, the unique index replaces the plain one.
  EXPECT_NE(migrate().find(kUniqueCases[0].reported), std::string::npos);
  // With one row of each pair deleted, the same migration has nothing left to report and can swap
  // the indexes.
  for (const auto& c : kUniqueCases) run(c.resolve);
  EXPECT_EQ(migrate(), "");
  for (const auto& c : kUniqueCases) {
    EXPECT_TRUE(index_exists(c.unique_index)) << c.table;
    EXPECT_FALSE(index_exists(c.plain_index)) << c.table;
  }
}

// Without the user table the steps that add keys and avatar both fail, each with its own message.
// The menu row has to come back in the same run, so a failed step must not end the migrations.
TEST_F(MigrationsTest, FailuresAreReportedAndLaterStepsStillRun) {
  run("DROP TABLE user; DELETE FROM menu WHERE data='5';");
  std::string out = migrate();
  EXPECT_NE(out.find("增加keys字段失败，机器人无法使用"), std::string::npos) << out;
  EXPECT_NE(out.find("增加avatar字段失败，机器人无法使用"), std::string::npos) << out;
  EXPECT_EQ((*db.first_row("SELECT COUNT(*) AS n FROM menu WHERE data='5'"))["n"], 1);
}

}  // namespace
}  // namespace orvane
