// The PostgreSQL connection against a throw-away cluster: placeholders,
// typed rows, guarded updates across connections and failed commits.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "../api/pg_cluster.h"
#include "storage/postgres_connection.h"
#include "storage/postgres_schema.h"
#include "storage/database.h"
#include "storage/sqlite_import.h"
#include "storage/sql_dialect.h"

namespace orvane {
namespace {

TEST(SqlDialect, NumbersPlaceholdersOutsideQuotesAndComments) {
  // Question marks inside quotes or comments are text and keep their form. A doubled quote does
  // not end a literal, a line comment ends at the newline, and an unclosed literal runs to the
  // end, so nothing in it is numbered. In the last row ?1 keeps its own number, so one bound value
  // serves both places.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT 1", "SELECT 1"},
      {"SELECT * FROM t WHERE a=? AND b=?", "SELECT * FROM t WHERE a=$1 AND b=$2"},
      {"SELECT '?', \"a?\" FROM t WHERE c=?", "SELECT '?', \"a?\" FROM t WHERE c=$1"},
      {"SELECT 'it''s ?' WHERE x=?", "SELECT 'it''s ?' WHERE x=$1"},
      {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2"},
      {"SELECT /* ? */ ?", "SELECT /* ? */ $1"},
      {"SELECT 'open ?", "SELECT 'open ?"},
      {"UPDATE t SET m = m - ?1 WHERE id=?2 AND m >= ?1", "UPDATE t SET m = m - $1 WHERE id=$2 AND m >= $1"},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(numbered_placeholders(sql), expected) << sql;
}

// The tests share one cluster, since starting one for each would be slow. Those that use connect()
// also share one database, so each creates tables under names of its own; the schema and import
// tests create separate databases.
class PostgresConnection : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, when no fixture object exists,
  // so what it sets must be static.
  static void SetUpTestSuite() {
    cluster_ = new test::PgCluster();
    conninfo_ = cluster_->create_database("conn_test");
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  // Opens a new connection on each call, which lets the threads below have one each.
  std::unique_ptr<PgConnection> connect() {
    std::string error;
    auto conn = PgConnection::open(conninfo_, &error);
    EXPECT_NE(conn, nullptr) << error;
    return conn;
  }
  static test::PgCluster* cluster_;
  static std::string conninfo_;
};
test::PgCluster* PostgresConnection::cluster_ = nullptr;
std::string PostgresConnection::conninfo_;

TEST_F(PostgresConnection, RowsComeBackTyped) {
  auto conn = connect();
  ASSERT_TRUE(conn->execute_script(
      "CREATE TABLE typed (id BIGSERIAL PRIMARY KEY, n INTEGER, big BIGINT, f DOUBLE PRECISION, b BOOLEAN, t TEXT)"));
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; had it passed through one, it would
  // come back as 9007199254740992. The question mark in the text shows that bound values are not
  // searched for placeholders.
  ASSERT_TRUE(conn->execute("INSERT INTO typed (n, big, f, b, t) VALUES (?, ?, ?, ?, ?)",
                            {7, std::int64_t{9007199254740993}, 2.5, true, "卡密 '?'"}));
  EXPECT_EQ(conn->changes(), 1);
  // Covers a NULL that is bound, columns that are left out, and an empty string, which must come
  // back as "" and not as null.
  ASSERT_TRUE(conn->execute("INSERT INTO typed (n, b, t) VALUES (?, ?, ?)", {nullptr, false, ""}));
  auto rows = conn->query("SELECT n, big, f, b, t FROM typed ORDER BY id");
  ASSERT_TRUE(rows) << conn->last_error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], Json::parse(R"({"n":7,"big":9007199254740993,"f":2.5,"b":true,"t":"卡密 '?'"})"));
  EXPECT_EQ((*rows)[1], Json::parse(R"({"n":null,"big":null,"f":null,"b":false,"t":""})"));
  auto one = conn->first_row("SELECT COUNT(*) AS c FROM typed WHERE b=?", {true});
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)["c"], 1);
  // No row and a failed statement both give an empty result; last_error tells what went wrong in
  // the second case.
  EXPECT_FALSE(conn->first_row("SELECT n FROM typed WHERE id=?", {-1}));
  EXPECT_FALSE(conn->query("SELECT nope FROM typed"));
  EXPECT_NE(conn->last_error().find("nope"), std::string::npos);
}

// Eight connections try to claim the same payment. The condition status=2 is part of the UPDATE,
// so the database decides who wins: the first takes the row lock and sets 3, the others wait and
// then find no row with status 2. Reading the status first and updating later would let several of
// them pass.
TEST_F(PostgresConnection, AGuardedUpdateMovesMoneyOnceAcrossConnections) {
  auto setup = connect();
  ASSERT_TRUE(setup->execute_script(
      "CREATE TABLE pay (id INTEGER PRIMARY KEY, status INTEGER NOT NULL);"
      "CREATE TABLE wallet (id INTEGER PRIMARY KEY, money BIGINT NOT NULL);"
      "INSERT INTO pay VALUES (1, 2); INSERT INTO wallet VALUES (1, 0);"));
  std::atomic<int> won{0};
  std::vector<std::thread> payers;
  for (int i = 0; i < 8; ++i) {
    payers.emplace_back([&] {
      auto conn = connect();
      ASSERT_TRUE(conn->begin_immediate());
      // RETURNING shows whether this connection won. Losing is not an error: the statement
      // succeeds with no rows.
      auto claimed = conn->query("UPDATE pay SET status=? WHERE id=? AND status=? RETURNING id", {3, 1, 2});
      ASSERT_TRUE(claimed) << conn->last_error();
      if (!claimed->empty()) {
        // In the same transaction as the claim, so the money and the new status are committed
        // together or not at all.
        ASSERT_TRUE(conn->execute("UPDATE wallet SET money=money+? WHERE id=?", {500, 1}));
        ++won;
      }
      // The losers commit as well; their transactions changed nothing.
      EXPECT_TRUE(conn->commit()) << conn->last_error();
    });
  }
  for (auto& payer : payers) payer.join();
  EXPECT_EQ(won.load(), 1);
  auto wallet = setup->first_row("SELECT money FROM wallet WHERE id=?", {1});
  ASSERT_TRUE(wallet);
  // One credit of 500; if all eight had won, it would be 4000.
  EXPECT_EQ((*wallet)["money"], 500);
}

// After a failed statement PostgreSQL aborts the whole transaction and answers COMMIT with a
// rollback, not with an error. commit() has to notice this, or a caller would believe its changes
// were saved.
TEST_F(PostgresConnection, ACommitAfterAFailedStatementReportsFailure) {
  auto conn = connect();
  ASSERT_TRUE(conn->execute_script("CREATE TABLE once (k TEXT PRIMARY KEY)"));
  ASSERT_TRUE(conn->begin_immediate());
  EXPECT_TRUE(conn->execute("INSERT INTO once VALUES (?)", {"a"}));
  EXPECT_FALSE(conn->execute("INSERT INTO once VALUES (?)", {"a"}));
  EXPECT_FALSE(conn->commit()) << "the transaction was rolled back, not committed";
  EXPECT_FALSE(conn->in_transaction());
  auto count = conn->first_row("SELECT COUNT(*) AS c FROM once");
  ASSERT_TRUE(count);
  // The first insert had succeeded, but it is lost with the rest of the transaction.
  EXPECT_EQ((*count)["c"], 0);
}

// Gives an empty string when the file cannot be opened, which is why the schema is checked for
// being empty before it is used.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(PostgresConnection, TheShopSchemaAndSeedLoadAndIdsContinue) {
  std::string error;
  // A database of its own, so the shop's tables cannot clash with those of the other tests.
  auto conn = PgConnection::open(cluster_->create_database("schema_test"), &error);
  ASSERT_NE(conn, nullptr) << error;
  const std::string schema = read_text(SOURCE_ROOT "/resources/seed/01_schema.sql");
  const std::string seed = read_text(SOURCE_ROOT "/resources/seed/02_seed.sql");
  ASSERT_FALSE(schema.empty());
  ASSERT_TRUE(conn->execute_script(postgres_schema(schema))) << conn->last_error();
  ASSERT_TRUE(conn->execute_script(quote_reserved_tables(seed))) << conn->last_error();
  // Rows inserted with explicit ids do not advance an identity column. Without these resets the
  // next insert could be given an id that is already in use.
  for (const auto& reset : identity_resets(schema)) ASSERT_TRUE(conn->execute(reset)) << reset << conn->last_error();
  // Statement texts name the table as SQLite lets them.
  auto owner = conn->first_row("SELECT id, name, money FROM user WHERE name=?", {"owner519"});
  ASSERT_TRUE(owner) << conn->last_error();
  EXPECT_EQ((*owner)["id"], 1);
  auto added = conn->query("INSERT INTO grade (name, money, price, discount, rebate1, rebate2) VALUES (?, ?, ?, ?, ?, ?) "
                           "RETURNING id",
                           {"test", 1, 1, 100, 0, 0});
  ASSERT_TRUE(added && added->size() == 1) << conn->last_error();
  // Leaves out the row just added, so this is the highest id from the seed and the new id must be
  // exactly one more.
  auto top = conn->first_row("SELECT MAX(id) AS id FROM grade WHERE name<>?", {"test"});
  ASSERT_TRUE(top);
  EXPECT_EQ((*added)[0]["id"], (*top)["id"].get<std::int64_t>() + 1) << "the identity continues above the seed's ids";
  auto goods = conn->first_row("SELECT sold_out, stock FROM goods WHERE sold_out=? ORDER BY id", {false});
  ASSERT_TRUE(goods) << conn->last_error();
  // A boolean and not 0, so the flag keeps its type in the JSON row.
  EXPECT_EQ((*goods)["sold_out"], false) << "flags read back as booleans";
  EXPECT_TRUE((*goods)["stock"].is_number_integer());
  EXPECT_TRUE(conn->execute("UPDATE user SET money=money+? WHERE id=?", {5, 1})) << conn->last_error();
  auto unique = conn->execute("INSERT INTO user (name) VALUES (?)", {"owner519"});
  EXPECT_FALSE(unique) << "user names stay unique";
}

// Builds a SQLite shop, copies it into an empty PostgreSQL database, checks counts, text and the
// next id, and then tries the same copy again.
TEST_F(PostgresConnection, ASqliteShopCopiesOverWithEveryRowOnlyIntoAnEmptyDatabase) {
  const std::string schema = read_text(SOURCE_ROOT "/resources/seed/01_schema.sql");
  // The process id keeps test runs that overlap apart; a file left by an earlier run under the
  // same id is removed first.
  const auto file = std::filesystem::temp_directory_path() / ("orvane-import-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(file);
  Database sqlite;
  ASSERT_TRUE(sqlite.open(file));
  {
    auto source = sqlite.acquire();
    ASSERT_TRUE(source->execute_script(schema)) << source->last_error();
    ASSERT_TRUE(source->execute_script(read_text(SOURCE_ROOT "/resources/seed/02_seed.sql")));
    // The quotes and the question mark would break a copy that pasted values into SQL text. The
    // time column holds i, so a single row can be found again later.
    for (int i = 0; i < 1200; ++i)
      ASSERT_TRUE(source->execute("INSERT INTO keys (goods_id, keys, time) VALUES (?, ?, ?)",
                                  {1, "KEY-" + std::to_string(i) + " 'quoted' ?", i}));
  }
  std::int64_t key_rows = 0;
  std::int64_t last_key_id = 0;
  {
    auto source = sqlite.acquire();
    // Counted and not assumed to be 1200, so keys that the seed brings are included. The highest
    // id is needed for the check on the next insert.
    auto counted = source->first_row("SELECT COUNT(*) AS n, MAX(id) AS top FROM keys");
    ASSERT_TRUE(counted);
    key_rows = (*counted)["n"].get<std::int64_t>();
    last_key_id = (*counted)["top"].get<std::int64_t>();
  }
  std::string error;
  auto target = PgConnection::open(cluster_->create_database("import_test"), &error);
  ASSERT_NE(target, nullptr) << error;
  SqliteImport report;
  {
    auto source = sqlite.acquire();
    report = import_sqlite(*source, *target, schema);
  }
  ASSERT_TRUE(report.ok) << report.error;
  // The report pairs each table name with the number of rows copied.
  const auto keys = std::find_if(report.tables.begin(), report.tables.end(), [](const auto& t) { return t.first == "keys"; });
  ASSERT_NE(keys, report.tables.end());
  EXPECT_EQ(keys->second, key_rows);
  // Looks up the last row added above, so a copy that stopped early or changed the text would fail
  // here.
  auto last = target->first_row("SELECT keys FROM keys WHERE time=?", {1199});
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["keys"], "KEY-1199 'quoted' ?");
  auto added = target->query("INSERT INTO keys (goods_id, keys) VALUES (?, ?) RETURNING id", {1, "next"});
  ASSERT_TRUE(added && added->size() == 1) << target->last_error();
  // Copied rows bring their ids along, so the import has to move the identity past them; otherwise
  // this insert could collide with a copied key.
  EXPECT_EQ((*added)[0]["id"], last_key_id + 1) << "ids continue above the copied ones";

  auto source = sqlite.acquire();
  // The target now holds the tables of the first import, so the second must be refused, or rows
  // could be doubled or overwritten.
  const auto again = import_sqlite(*source, *target, schema);
  EXPECT_FALSE(again.ok) << "a database that holds tables is never written over";
  sqlite.close();
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace orvane
