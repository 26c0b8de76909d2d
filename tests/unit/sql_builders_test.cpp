/*
 * Checks the SQL text builders by comparing strings, then runs escaped text and the schema lookups
 * against a real database file in a temporary directory. The string tests need no database. The
 * schema tests share a fixture that creates two tables anew for each test, so one of them can
 * alter a table without affecting the others.
 */
#include <gtest/gtest.h>

#include "storage/database.h"
#include "storage/sql_builders.h"
#include "storage_test_support.h"

namespace orvane {
namespace {

struct TextCase {
  std::string got;
  std::string want;
};

TEST(SqlBuilders, FillTheirTemplates) {
  // An empty condition, order or column list drops its keyword or parentheses as well, so passing
  // empty strings equals leaving the arguments out. An update or delete with no condition covers
  // the whole table.
  const TextCase cases[] = {
      {sql_select("user"), "SELECT * FROM user;"},
      {sql_select("user", "", "", ""), "SELECT * FROM user;"},
      {sql_select("goods", "id=1"), "SELECT * FROM goods WHERE id=1;"},
      {sql_select("banner", "", "ORDER BY b_order"), "SELECT * FROM banner ORDER BY b_order;"},
      {sql_select("goods", "sort=? AND sold_out=0", "ORDER BY g_order DESC", "id,name"),
       "SELECT id,name FROM goods WHERE sort=? AND sold_out=0 ORDER BY g_order DESC;"},
      {sql_update("goods", "price_agency=0", ""), "UPDATE goods SET price_agency=0;"},
      {sql_update("user", "money=money-?", "id=? AND money>=?"),
       "UPDATE user SET money=money-? WHERE id=? AND money>=?;"},
      {sql_delete("keys"), "DELETE FROM keys;"},
      {sql_delete("keys", "goods_id=?"), "DELETE FROM keys WHERE goods_id=?;"},
      {sql_insert("news", "title,time", "?,?"), "INSERT INTO news (title,time) VALUES (?,?);"},
      {sql_insert("page", "", "NULL,'a','b'"), "INSERT INTO page VALUES (NULL,'a','b');"},
      {sql_select_by_id("goods", 7), "SELECT * FROM goods WHERE id=7;"},
      {sql_delete_by_id("orders", 1234567890123), "DELETE FROM orders WHERE id=1234567890123;"},
      // Arguments go in unchanged: no second round of placeholders or escapes.
      {sql_select("t", "a='{1}' AND b='\\{x\\}'"), "SELECT * FROM t WHERE a='{1}' AND b='\\{x\\}';"},
      {sql_update("t", "a='{2}'", "b='{1}'"), "UPDATE t SET a='{2}' WHERE b='{1}';"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(SqlBuilders, EscapeDoublesSingleQuotes) {
  // Only single quotes are doubled; double quotes and multi-byte text pass through. Quotes that
  // are already doubled are doubled again, two becoming four, so text must be escaped exactly
  // once.
  const TextCase cases[] = {
      {sql_escape("O'Brien"), "O''Brien"},
      {sql_escape(""), ""},
      {sql_escape("''"), "''''"},
      {sql_escape("a'b'c'"), "a''b''c''"},
      {sql_escape("店'铺\"x"), "店''铺\"x"},
      {sql_escape("no quotes"), "no quotes"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(SqlBuilders, EscapedTextStaysOneLiteral) {
  // Declared before db, so it is destroyed after it and outlives the open database.
  testing_support::TempDir dir;
  Database db;
  ASSERT_TRUE(db.open(dir.path() / "t.db"));
  ASSERT_TRUE(db.execute("CREATE TABLE t (name VARCHAR)"));
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES ('x')"));
  std::string hostile = "x' OR '1'='1";
  // The table holds a row named "x". If the quote in the text ended the literal, the OR part would
  // match that row; an empty result shows that the whole text was compared as one name.
  auto rows = db.query(sql_select("t", "name='" + sql_escape(hostile) + "'"));
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

class SchemaChecks : public ::testing::Test {
 protected:
  // A failed ASSERT here makes the framework skip the test body, so tests can rely on both tables
  // being there.
  void SetUp() override {
    ASSERT_TRUE(db.open(dir.path() / "t.db"));
    auto conn = db.acquire();
    ASSERT_TRUE(conn->execute_script(
        "CREATE TABLE keys_order (id INTEGER PRIMARY KEY AUTOINCREMENT, order_id INTEGER, keys TEXT);"
        "CREATE TABLE [odd name] (Kind varchar(20));"));
  }
  testing_support::TempDir dir;
  Database db;
};

TEST_F(SchemaChecks, TableExists) {
  auto conn = db.acquire();
  EXPECT_TRUE(table_exists(*conn, "keys_order"));
  EXPECT_TRUE(table_exists(*conn, "odd name"));
  // "keys" is a column and also the start of a table name, but neither makes it a table.
  EXPECT_FALSE(table_exists(*conn, "keys"));
  EXPECT_FALSE(table_exists(*conn, "keys_order' OR '1'='1"));
}

TEST_F(SchemaChecks, ColumnMatchesComparesDeclaredTypeExactly) {
  auto conn = db.acquire();
  struct Case {
    const char* table;
    const char* column;
    const char* type;
    bool want;
  };
  // An empty type asks only whether the column exists. Otherwise the declared type must match
  // letter for letter, so "integer" does not equal INTEGER, nor VARCHAR varchar(20). A missing
  // table gives false, not an error.
  const Case cases[] = {
      {"keys_order", "order_id", "INTEGER", true},   {"keys_order", "order_id", "", true},
      {"keys_order", "order_id", "VARCHAR", false},  {"keys_order", "order_id", "integer", false},
      {"keys_order", "keys", "TEXT", true},          {"keys_order", "data", "", false},
      {"odd name", "Kind", "varchar(20)", true},     {"odd name", "Kind", "VARCHAR", false},
      {"missing", "id", "", false},                  {"keys_order]; DROP TABLE keys_order; --", "id", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(column_matches(*conn, c.table, c.column, c.type), c.want) << c.table << "." << c.column << " " << c.type;
  // Confirms that the last table name above was only looked up and that none of it ran as a
  // statement.
  EXPECT_TRUE(table_exists(*conn, "keys_order"));
}

TEST_F(SchemaChecks, IsTableColumnSeesColumnsAddedLater) {
  EXPECT_TRUE(is_table_column(db, "keys_order", "order_id"));
  EXPECT_FALSE(is_table_column(db, "keys_order", "data"));
  EXPECT_FALSE(is_table_column(db, "keys_order", "id; DROP TABLE keys_order"));
  EXPECT_FALSE(is_table_column(db, "keys_order", ""));
  // The column was reported missing a few lines earlier, so an answer remembered from that call
  // would fail the next check.
  ASSERT_TRUE(db.execute("ALTER TABLE keys_order ADD data TEXT"));
  EXPECT_TRUE(is_table_column(db, "keys_order", "data"));
  EXPECT_TRUE(is_table_column(db, "keys_order", "order_id"));
}

}  // namespace
}  // namespace orvane
