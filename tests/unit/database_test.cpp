/*
 * Exercises the storage layer on a real SQLite file: pooled connections for reads and single
 * statements, and one shared writer that runs jobs in batches. A job's return value decides its
 * fate, true to keep and false or an exception to undo, and the outcome reports whether the change
 * was committed, undone or lost with its batch. The later tests cover the table descriptions,
 * saving and paging rows, and the ledger, all on the same schema. Transactions for writing belong
 * inside a job, and a connection taken from the pool must go back before the pool's size runs out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/clock.h"
#include "storage/database.h"
#include "storage/ledger.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "storage_test_support.h"

namespace orvane {
namespace {

// Opens a new database with the shop's schema and a pool of 4 connections for each test. dir is
// declared before db so that it is destroyed after it.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.open(dir.path() / "data.db", 4));
    // The connection goes back to the pool when SetUp returns, so a test starts with all four
    // free.
    auto conn = db.acquire();
    ASSERT_TRUE(conn->execute_script(testing_support::schema_sql())) << conn->last_error();
  }
  // Gives -1 when the query fails, so a missing table cannot pass for an empty one. The table name
  // is joined into the SQL and must be a literal from a test.
  std::int64_t count(const std::string& table) {
    auto row = db.first_row("SELECT COUNT(*) AS n FROM " + table);
    return row ? (*row)["n"].get<std::int64_t>() : -1;
  }
  testing_support::TempDir dir;
  Database db;
};

TEST_F(DatabaseTest, OpenSetsWalAndBusyTimeout) {
  auto conn = db.acquire();
  // In WAL mode readers carry on while another connection writes.
  EXPECT_EQ((*conn->first_row("PRAGMA journal_mode"))["journal_mode"], "wal");
  // Milliseconds: a statement that meets another connection's lock retries for up to 5 seconds
  // before it fails.
  EXPECT_EQ((*conn->first_row("PRAGMA busy_timeout"))["timeout"], 5000);
  // SQLite does not enforce foreign keys on this connection, so rows that point to missing ones
  // are accepted.
  EXPECT_EQ((*conn->first_row("PRAGMA foreign_keys"))["foreign_keys"], 0);
  // 1 is NORMAL: in WAL mode a power loss may drop the latest commits but does not corrupt the
  // file.
  EXPECT_EQ((*conn->first_row("PRAGMA synchronous"))["synchronous"], 1);
}

TEST_F(DatabaseTest, OpenFailsOnAFileThatIsNoDatabase) {
  // The temporary stream is closed at the end of this statement, so all 4096 bytes are on file
  // before open() looks. SQLite itself reads a file at first use, so open() has to touch it to
  // notice the missing header.
  std::ofstream(dir.path() / "junk.db") << std::string(4096, 'x');
  Database other;
  EXPECT_FALSE(other.open(dir.path() / "junk.db"));
  EXPECT_FALSE(other.is_open());
  // A closed database answers a query with no value instead of throwing.
  EXPECT_FALSE(other.query("SELECT 1"));
}

TEST_F(DatabaseTest, BoundValuesComeBackWithTheirTypes) {
  // Covers one column of each declared type, plus n, which has none.
  ASSERT_TRUE(db.execute("CREATE TABLE t (i INTEGER, f REAL, s VARCHAR, n, b BOOLEAN, x BLOB)"));
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)",
                         {9007199254740993LL, 2.5, "O'Brien's \"shop\" 店铺", nullptr, true,
                          "'); DROP TABLE user; --"}));
  auto row = db.first_row("SELECT * FROM t WHERE s=?", {"O'Brien's \"shop\" 店铺"});
  ASSERT_TRUE(row);
  EXPECT_TRUE((*row)["i"].is_number_integer());
  // The number is 2^53 + 1; passed through a double it would come back as 9007199254740992.
  EXPECT_EQ((*row)["i"].get<std::int64_t>(), 9007199254740993LL);  // beyond double precision
  EXPECT_TRUE((*row)["f"].is_number_float());
  EXPECT_EQ((*row)["f"], 2.5);
  EXPECT_EQ((*row)["s"], "O'Brien's \"shop\" 店铺");
  EXPECT_TRUE((*row)["n"].is_null());
  EXPECT_EQ((*row)["b"], true);  // declared BOOLEAN
  EXPECT_EQ((*row)["x"], "'); DROP TABLE user; --");
  EXPECT_EQ(count("user"), 0);  // the table is still there

  ASSERT_TRUE(db.execute("UPDATE t SET b=?", {false}));
  EXPECT_EQ((*db.first_row("SELECT b FROM t"))["b"], false);
  EXPECT_EQ((*db.first_row("SELECT b + 0 AS n FROM t"))["n"], 0);  // expression: no declared type
  // Columns declared BOOLEAN in the shop's tables.
  ASSERT_TRUE(db.execute("INSERT INTO pay_e_app (name, open) VALUES ('e', 1)"));
  EXPECT_EQ((*db.first_row("SELECT open FROM pay_e_app"))["open"], true);
}

TEST_F(DatabaseTest, QueryLimitsRowsAndReportsFailures) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(db.execute("INSERT INTO news (title, time) VALUES (?, ?)", {"n", i}));
  EXPECT_EQ(db.query("SELECT * FROM news")->size(), 5u);
  // A limit of 0 means no limit, the same as leaving it out.
  EXPECT_EQ(db.query("SELECT * FROM news", {}, 0)->size(), 5u);
  EXPECT_EQ(db.query("SELECT * FROM news", {}, 2)->size(), 2u);
  // No matching rows is a success with an empty list, while a failed query has no value at all.
  // first_row has no value for zero rows either, so it can't tell the two apart.
  EXPECT_TRUE(db.query("SELECT * FROM news WHERE id<0")->empty());
  EXPECT_FALSE(db.first_row("SELECT * FROM news WHERE id<0"));

  EXPECT_FALSE(db.query("SELECT * FROM no_such_table"));
  // The number of values must equal the number of placeholders; a missing one is an error and is
  // not stored as NULL.
  EXPECT_FALSE(db.execute("INSERT INTO news (title) VALUES (?)", {}));          // unbound parameter
  EXPECT_FALSE(db.execute("INSERT INTO news (title) VALUES (?)", {"a", "b"}));  // one too many
  // -1 stands for failure, because 0 is a valid answer when no row matched.
  EXPECT_EQ(db.execute_changes("UPDATE nothing SET x=1"), -1);
  // A second statement is refused, not run.
  EXPECT_FALSE(db.execute("SELECT 1; DELETE FROM news"));
  // Still the five from the loop: neither the refused inserts nor the DELETE after the semicolon
  // took effect.
  EXPECT_EQ(count("news"), 5);

  // The error text belongs to a connection, so the failing statement and last_error() have to use
  // the same one.
  auto conn = db.acquire();
  EXPECT_FALSE(conn->execute("SELEC 1"));
  EXPECT_FALSE(conn->last_error().empty());
}

TEST_F(DatabaseTest, ExecuteChangesCountsRows) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db.execute("INSERT INTO news (title, time) VALUES ('t', ?)", {i}));
  // The stored times are 0, 1 and 2, so two rows are at least 1.
  EXPECT_EQ(db.execute_changes("UPDATE news SET title='u' WHERE time>=?", {1}), 2);
  EXPECT_EQ(db.execute_changes("UPDATE news SET title='u' WHERE time>?", {9}), 0);
}

TEST_F(DatabaseTest, CachedStatementSeesNewBindingsEveryTime) {
  auto conn = db.acquire();
  // One SQL text runs 200 times on one connection with new values each time; a value left over
  // from an earlier run would upset the counts below.
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(conn->execute("INSERT INTO keys (goods_id, keys, time) VALUES (?, ?, ?)", {i % 3, "k" + std::to_string(i), i}));
  for (int g = 0; g < 3; ++g) {
    auto row = conn->first_row("SELECT COUNT(*) AS n FROM keys WHERE goods_id=?", {g});
    // i % 3 over 0 to 199 gives 0 and 1 for 67 rows each and 2 for 66.
    EXPECT_EQ((*row)["n"], g == 2 ? 66 : 67);
  }
  // A statement stopped after its first row must not stay active: an active
  // read keeps its table from being dropped on the same connection.
  ASSERT_TRUE(conn->first_row("SELECT * FROM keys"));
  EXPECT_TRUE(conn->execute("DROP TABLE keys")) << conn->last_error();
}

TEST_F(DatabaseTest, WriteTransactionRollsBackUnlessCommitted) {
  const WriteOutcome outcome = db.write([](Connection& conn) {
    {
      // Leaves its block without commit(), so the destructor undoes the insert while the job
      // itself goes on.
      WriteTransaction tx(conn);
      EXPECT_TRUE(tx.ok());
      EXPECT_TRUE(conn.execute("INSERT INTO news (title) VALUES ('lost')"));
    }
    WriteTransaction tx(conn);
    EXPECT_TRUE(conn.execute("INSERT INTO news (title) VALUES ('kept')"));
    // The result of the commit becomes the job's own, so a failed commit would undo the job as
    // well.
    return tx.commit();
  });
  EXPECT_EQ(outcome, WriteOutcome::Committed);
  auto titles = db.query("SELECT title FROM news");
  ASSERT_TRUE(titles);
  EXPECT_EQ(*titles, Json::parse(R"([{"title":"kept"}])"));
}

// Only the writer opens write transactions: a pooled connection cannot have
// one of its own, so it can never hold the write lock while it waits for the
// writer.
TEST_F(DatabaseTest, PooledConnectionGetsNoWriteTransaction) {
  auto conn = db.acquire();
  WriteTransaction tx(*conn);
  EXPECT_FALSE(tx.ok());
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_FALSE(tx.commit());
  // The refused transaction left no lock behind: the writer commits while the pooled connection is
  // still taken.
  EXPECT_EQ(db.write([](Connection& c) { return c.execute("INSERT INTO news (title) VALUES ('x')"); }),
            WriteOutcome::Committed);
}

TEST_F(DatabaseTest, ConnectionReturnedInsideATransactionIsRolledBack) {
  {
    auto conn = db.acquire();
    // BEGIN IMMEDIATE takes SQLite's write lock at once. If the connection went back to the pool
    // with it still open, the write below would run into the lock or join the forgotten
    // transaction.
    ASSERT_TRUE(conn->begin_immediate());
    ASSERT_TRUE(conn->execute("INSERT INTO news (title) VALUES ('x')"));
  }
  // The next user of the pool must be able to write and must not see the row.
  EXPECT_TRUE(db.execute("INSERT INTO news (title) VALUES ('y')"));
  EXPECT_EQ(count("news"), 1);
}

TEST_F(DatabaseTest, NestedWriteTransactionUndoesOnlyItsOwnPart) {
  const WriteOutcome outcome = db.write([](Connection& conn) {
    WriteTransaction outer(conn);
    EXPECT_TRUE(outer.ok());
    EXPECT_TRUE(conn.execute("INSERT INTO news (title) VALUES ('outer')"));
    {
      // The first inner part ends without commit() and takes back its own row, while 'outer'
      // stays. The second one commits, but its row becomes permanent only with the outer
      // transaction.
      WriteTransaction inner(conn);
      EXPECT_TRUE(inner.ok());
      EXPECT_TRUE(conn.execute("INSERT INTO news (title) VALUES ('inner undone')"));
    }
    {
      WriteTransaction inner(conn);
      EXPECT_TRUE(conn.execute("INSERT INTO news (title) VALUES ('inner kept')"));
      EXPECT_TRUE(inner.commit());
    }
    EXPECT_TRUE(conn.in_transaction()) << "an inner commit leaves the outer transaction open";
    return outer.commit();
  });
  ASSERT_EQ(outcome, WriteOutcome::Committed);
  auto titles = db.query("SELECT title FROM news ORDER BY id");
  ASSERT_TRUE(titles);
  EXPECT_EQ(*titles, Json::parse(R"([{"title":"outer"},{"title":"inner kept"}])"));
}

// Many threads write through the shared writer at once: every kept job is
// committed exactly once, undone and throwing jobs leave nothing behind, and a
// job that writes again from inside joins its own batch.
TEST_F(DatabaseTest, BatchedWritesKeepUndoAndSurviveThrowingJobs) {
  ASSERT_TRUE(db.execute("INSERT INTO user (id, name, money) VALUES (1, 'a', 0)"));
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The kinds take turns across threads, so jobs that are kept, undone and throwing can fall
        // into the same batch.
        const int kind = (t + i) % 3;  // 0 keep, 1 undo, 2 throw
        const WriteOutcome outcome = db.write([&](Connection& conn) {
          // Read-modify-write: correct only when jobs run one after another.
          auto row = conn.first_row("SELECT money FROM user WHERE id=1");
          if (!row || !conn.execute("UPDATE user SET money=? WHERE id=1", {(*row)["money"].get<int>() + 1}))
            return false;
          conn.execute("INSERT INTO news (title) VALUES (?)", {std::to_string(kind)});
          // Thrown after both statements have run, so the writer has real changes to take back.
          // The caller sees Undone, as if the job had returned false.
          if (kind == 2) throw std::runtime_error("job failed");
          if (kind == 1) return false;
          // A nested write joins the running batch instead of waiting for it.
          return db.write([](Connection& same) {
                   return same.execute("INSERT INTO news (title) VALUES ('nested')");
                 }) == WriteOutcome::Committed;
        });
        const WriteOutcome expected = kind == 0 ? WriteOutcome::Committed : WriteOutcome::Undone;
        if (outcome != expected) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  int kept = 0;
  // Counts the kept jobs by the same rule: in 60 rounds in a row every third is kept, 20 per
  // thread and 160 in all.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRounds; ++i) kept += (t + i) % 3 == 0;
  // Equals 160 only if no increment was lost between reading and writing and no undone one stayed.
  EXPECT_EQ((*db.first_row("SELECT money FROM user WHERE id=1"))["money"], kept);
  // A kept job leaves two rows, its own '0' and 'nested', hence 320.
  EXPECT_EQ(count("news"), 2 * kept);
  EXPECT_EQ((*db.first_row("SELECT COUNT(*) AS n FROM news WHERE title IN ('1','2')"))["n"], 0);
}

// A job may break the savepoint the writer puts around it (here by releasing
// it by name). Its changes cannot be told apart from the batch any more, so
// the whole batch fails and nothing of it is kept.
TEST_F(DatabaseTest, BatchFailsWhenAJobsSavepointCannotBeUndoneOrReleased) {
  // keep is what the job returns, so both ways of ending a job are tried, the rollback and the
  // release.
  struct Case {
    const char* what;
    bool keep;
  };
  const Case cases[] = {{"undo after the savepoint is gone", false}, {"keep after the savepoint is gone", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WriteOutcome outcome = db.write([&](Connection& conn) {
      conn.execute("INSERT INTO news (title) VALUES ('broken')");
      // batch_job is the name of the savepoint around the job. Once it is released, the job's row
      // is part of the batch and the writer can no longer find a savepoint to undo or release.
      conn.execute("RELEASE batch_job");
      return c.keep;
    });
    EXPECT_EQ(outcome, WriteOutcome::Failed);
    // Zero even for the job that asked to be kept.
    EXPECT_EQ(count("news"), 0);
  }
  // A failed batch must not take the writer with it: the next job commits normally.
  EXPECT_EQ(db.write([](Connection& conn) { return conn.execute("INSERT INTO news (title) VALUES ('next')"); }),
            WriteOutcome::Committed);
  EXPECT_EQ(count("news"), 1);
}

TEST_F(DatabaseTest, NestedPartThatCannotBeUndoneEndsTheOuterTransaction) {
  const WriteOutcome outcome = db.write([](Connection& conn) {
    EXPECT_TRUE(conn.execute("INSERT INTO news (title) VALUES ('job')"));
    {
      WriteTransaction part(conn);
      EXPECT_TRUE(part.ok());
      EXPECT_TRUE(conn.execute("INSERT INTO news (title) VALUES ('part')"));
      // Removes the savepoint that the destructor of part needs. It can't undo 'part' alone any
      // more, so it ends the whole transaction, and 'job' goes too.
      EXPECT_TRUE(conn.execute("RELEASE nested_write"));
    }
    // Statements from here on would no longer be covered by the batch's transaction, so the job
    // checks that it has gone.
    EXPECT_FALSE(conn.in_transaction());
    // Returning true does not help: the transaction to commit is gone, so the outcome is Failed
    // and not Undone.
    return true;
  });
  EXPECT_EQ(outcome, WriteOutcome::Failed);
  EXPECT_EQ(count("news"), 0);
}

TEST_F(DatabaseTest, WriterSurvivesAJobThrowingANonStandardException) {
  // The return type is written out because the body has no return statement and would otherwise be
  // deduced as void. An int is not a std::exception, so a handler for that type alone would let it
  // through.
  const WriteOutcome thrown = db.write([](Connection& conn) -> bool {
    conn.execute("INSERT INTO news (title) VALUES ('thrown')");
    throw 7;
  });
  EXPECT_EQ(thrown, WriteOutcome::Undone);
  EXPECT_EQ(db.write([](Connection& conn) { return conn.execute("INSERT INTO news (title) VALUES ('after')"); }),
            WriteOutcome::Committed);
  auto titles = db.query("SELECT title FROM news");
  ASSERT_TRUE(titles);
  EXPECT_EQ(*titles, Json::parse(R"([{"title":"after"}])"));
}

TEST_F(DatabaseTest, BatchedWriteFailsOnAClosedDatabase) {
  db.close();
  bool ran = false;
  // The assignment both records that the job ran and returns true. On a closed database the job
  // must not be called at all.
  EXPECT_EQ(db.write([&](Connection&) { return ran = true; }), WriteOutcome::Failed);
  EXPECT_FALSE(ran);
}

// The data version moves after commits of this pool, of the batched writer
// and of other programs, and holds while nothing is written.
TEST_F(DatabaseTest, DataVersionFollowsEveryCommit) {
  const std::uint64_t start = db.data_version();
  // Two looks with no write between them must agree, or a reader that compares versions would see
  // changes that did not happen.
  EXPECT_EQ(db.data_version(), start);
  ASSERT_TRUE(db.execute("INSERT INTO news (title) VALUES ('pool')"));
  const std::uint64_t after_pool = db.data_version();
  // Compared for difference, not for order: nothing here relies on the number growing.
  EXPECT_NE(after_pool, start);
  ASSERT_EQ(db.write([](Connection& conn) { return conn.execute("INSERT INTO news (title) VALUES ('w')"); }),
            WriteOutcome::Committed);
  const std::uint64_t after_writer = db.data_version();
  EXPECT_NE(after_writer, after_pool);
  {
    Database other;  // stands for another program on the same file
    ASSERT_TRUE(other.open(dir.path() / "data.db", 1));
    ASSERT_TRUE(other.execute("INSERT INTO news (title) VALUES ('other')"));
  }
  // The other database has been closed by now; its commit still has to show in this pool's
  // version.
  EXPECT_NE(db.data_version(), after_writer);
}

// Under a steady stream of commits the log is copied back and started over
// instead of growing with every order.
TEST_F(DatabaseTest, WriteAheadLogStaysBoundedUnderSteadyWrites) {
  const std::string filler(3000, 'x');
  for (int i = 0; i < 6000; ++i) {
    // Each call returns its outcome before the next begins, so these are 6000 commits one after
    // another and not a few large batches.
    ASSERT_EQ(db.write([&](Connection& conn) {
      return conn.execute("INSERT INTO news (title, contents) VALUES (?, ?)", {std::to_string(i), filler});
    }),
              WriteOutcome::Committed);
  }
  // Each commit writes a few pages (row, tree, sequence): a log that never
  // starts over ends near 100 MB, one that does stays within a few thousand
  // pages however the copying thread is scheduled.
  const auto log_size = std::filesystem::file_size(dir.path() / "data.db-wal");
  // 60u << 20 is 62,914,560 bytes, well below the roughly 100 MB of a log that is not started over
  // and far enough above a bounded one to allow for slow copying.
  EXPECT_LT(log_size, 60u << 20) << "the log was never started over";
  EXPECT_EQ(count("news"), 6000);
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

TEST(Records, TypesMatchTheirTables) {
  const auto& types = all_record_types();
  // A new record type has to raise this number, and the one in the object mapping test, on
  // purpose.
  EXPECT_EQ(types.size(), 22u);
  struct Case {
    const char* name;
    const char* table;
    std::size_t columns;
  };
  const Case cases[] = {{"分类", "sort", 6},        {"商品", "goods", 23},     {"订单", "orders", 22},
                        {"用户", "user", 19},        {"残卡", "canka", 21},     {"菜单导航", "menu", 7},
                        {"出卡记录", "keys_order", 9}, {"码支付订单", "pay", 9}, {"流水", "money", 7}};
  for (const auto& c : cases) {
    const RecordType* type = find_record_type(c.name);
    ASSERT_NE(type, nullptr) << c.name;
    EXPECT_EQ(type->table, c.table);
    EXPECT_EQ(type->columns.size(), c.columns) << c.name;
    EXPECT_EQ(type->columns.front().name, "id");
    // Compares pointers: looking up by name and by table must lead to the same description, not to
    // two equal ones.
    EXPECT_EQ(find_record_type_by_table(c.table), type);
  }
  EXPECT_EQ(find_record_type("nope"), nullptr);
  EXPECT_TRUE(find_record_type("码支付方式")->has_column("open"));
  EXPECT_FALSE(find_record_type("码支付方式")->has_column("pid"));
}

TEST(Records, MapToRecordConvertsToColumnKinds) {
  const RecordType* goods = find_record_type("商品");
  // Values arrive in whatever JSON type the sender used, so the map mixes numbers as text, text
  // for a flag, null and a key the table lacks.
  Json map = {{"id", "12"},     {"price", 99.9},     {"sold_out", "真"},   {"name", 42},
              {"sales", true},  {"stock", "7 left"}, {"min", nullptr},     {"hide", "<b>x</b>"},
              {"unknown", "x"}, {"g_order", "-3"},   {"price_cost", "abc"}};
  Json record = map_to_record(*goods, map);
  // The record has exactly the table's columns: the unknown key is dropped and missing columns are
  // filled in.
  EXPECT_EQ(record.size(), goods->columns.size());
  EXPECT_FALSE(record.contains("unknown"));
  EXPECT_EQ(record["id"], 12);
  // The fraction is cut off, not rounded: 99.9 becomes 99.
  EXPECT_EQ(record["price"], 99);
  EXPECT_EQ(record["sold_out"], true);
  EXPECT_EQ(record["name"], "42");
  EXPECT_EQ(record["sales"], 1);
  // Text is read up to the first character that is no digit, so "7 left" gives 7, while "abc" has
  // no leading number and gives 0.
  EXPECT_EQ(record["stock"], 7);
  EXPECT_EQ(record["min"], 0);
  EXPECT_EQ(record["hide"], "<b>x</b>");
  EXPECT_EQ(record["g_order"], -3);
  EXPECT_EQ(record["price_cost"], 0);
  EXPECT_EQ(record["keys"], "");       // missing text
  EXPECT_EQ(record["max"], 0);         // missing number
}

TEST(Records, BoolConversions) {
  struct Case {
    Json value;
    bool want;
  };
  const Case cases[] = {{true, true},    {false, false}, {1, true},        {0, false},   {-2, true},
                        {"真", true},    {"true", true}, {"1", true},      {"假", false}, {"false", false},
                        {"0", false},    {"", false},    {nullptr, false}, {0.5, true}};
  // Any number but zero is true. 0.5 would fail if it were first cut down to an integer, and the
  // text "0" counts as false although it is not empty.
  for (const auto& c : cases) EXPECT_EQ(json_to_bool(c.value), c.want) << c.value.dump();
}

TEST(Records, ObjectMappingDescribesEveryType) {
  Json mapping = object_mapping_json();
  ASSERT_EQ(mapping["types"].size(), 22u);
  const Json* orders = nullptr;
  // orders points into mapping, so mapping must not be changed while the pointer is in use.
  for (const auto& t : mapping["types"])
    if (t["name"] == "订单") orders = &t;
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ((*orders)["table"], "orders");
  // Positions count as well: the columns are listed in the table's order, with id at 0, order_id
  // at 1 and status at 2.
  EXPECT_EQ((*orders)["columns"][2], (Json{{"name", "status"}, {"type", "int32"}}));
  EXPECT_EQ((*orders)["columns"][1], (Json{{"name", "order_id"}, {"type", "text"}}));
}

// ---------------------------------------------------------------------------
// Saving records
// ---------------------------------------------------------------------------

TEST_F(DatabaseTest, EveryRecordTypeSavesIntoTheShippedSchema) {
  // Saves one made-up row per type, so a column that is described in the code but absent from the
  // schema fails here with the type's name.
  for (const auto& type : all_record_types()) {
    Json record = Json::object();
    for (const auto& c : type.columns) {
      // Left out so that the database assigns the id.
      if (c.name == "id") continue;
      switch (c.kind) {
        // The apostrophe would break the statement if the text were pasted into the SQL.
        case ColumnKind::Text: record[c.name] = c.name + "'"; break;
        case ColumnKind::Bool: record[c.name] = true; break;
        default: record[c.name] = static_cast<std::int64_t>(c.name.size()); break;
      }
    }
    std::string error;
    ASSERT_TRUE(db.save(type.name, record, 1, &error)) << type.name << ": " << error;
    // save() writes the new id back into the record, and the next query relies on it.
    ASSERT_GT(record["id"].get<std::int64_t>(), 0);
    auto row = db.first_row(sql_select_by_id(type.table, record["id"].get<std::int64_t>()));
    ASSERT_TRUE(row) << type.name;
    // Both sides go through the same conversion, so table columns that the type does not describe
    // play no part in the comparison.
    EXPECT_EQ(map_to_record(type, *row), map_to_record(type, record)) << type.name;
  }
}

TEST_F(DatabaseTest, SaveModes) {
  // s_order comes as text and the name holds an apostrophe, as form input might. Mode 1, used
  // first, inserts.
  Json sort = {{"name", "卡'密"}, {"icon", "fa-key"}, {"color", "#fff"}, {"s_order", "2"}};
  std::string error;
  ASSERT_TRUE(db.save("分类", sort, 1, &error)) << error;
  const auto first_id = sort["id"].get<std::int64_t>();
  EXPECT_GT(first_id, 0);

  Json second = {{"name", "b"}};
  ASSERT_TRUE(db.save("分类", second, 1));
  EXPECT_EQ(second["id"], first_id + 1);

  Json with_id = {{"id", 50}, {"name", "fixed"}};
  ASSERT_TRUE(db.save("分类", with_id, 1));
  EXPECT_EQ(with_id["id"], 50);
  // Mode 1 does not overwrite: id 50 exists since the save above, so the insert fails and the
  // error text is filled in.
  EXPECT_FALSE(db.save("分类", with_id, 1, &error));  // id taken
  EXPECT_FALSE(error.empty());

  // Mode 2 writes every mapped column of that row.
  Json edit = {{"id", first_id}, {"name", "新名"}, {"s_order", 9}};
  ASSERT_TRUE(db.save("分类", edit, 2, &error)) << error;
  auto row = *db.first_row(sql_select_by_id("sort", first_id));
  EXPECT_EQ(row["name"], "新名");
  EXPECT_EQ(row["s_order"], 9);
  // The icon was 'fa-key' before. The edit did not name it, so mode 2 blanked it; a caller with a
  // partial edit has to fetch the stored columns first.
  EXPECT_EQ(row["icon"], "");
  Json ghost = {{"id", 999}, {"name", "x"}};
  // Mode 2 fails for an id without a row instead of inserting one, and it fails without an id too.
  EXPECT_FALSE(db.save("分类", ghost, 2, &error));
  Json no_id = {{"name", "x"}};
  EXPECT_FALSE(db.save("分类", no_id, 2, &error));

  // Mode 0: update when the row exists, insert otherwise.
  const auto before = count("sort");
  // The id is text here and still finds the row, so the count stays the same.
  Json upsert = {{"id", std::to_string(first_id)}, {"name", "again"}};
  ASSERT_TRUE(db.save("分类", upsert, 0, &error)) << error;
  EXPECT_EQ(count("sort"), before);
  EXPECT_EQ((*db.first_row(sql_select_by_id("sort", first_id)))["name"], "again");
  Json fresh = {{"name", "fresh"}};
  ASSERT_TRUE(db.save("分类", fresh, 0, &error)) << error;
  EXPECT_EQ(count("sort"), before + 1);
  // The highest id so far is 50, from the fixed row, and the new one comes after it.
  EXPECT_GT(fresh["id"].get<std::int64_t>(), 50);
  // An id that has no row yet is kept: mode 0 inserts under 77 and does not pick a number of its
  // own.
  Json stated = {{"id", 77}, {"name", "stated"}};
  ASSERT_TRUE(db.save("分类", stated, 0, &error)) << error;
  EXPECT_EQ((*db.first_row(sql_select_by_id("sort", 77)))["name"], "stated");

  Json any = {{"name", "x"}};
  // An unknown type and an unknown mode are both reported as failures.
  EXPECT_FALSE(db.save("不存在", any, 1, &error));
  EXPECT_FALSE(db.save("分类", any, 3, &error));
}

TEST_F(DatabaseTest, SaveWritesBoolColumnsAsBooleans) {
  Json app = {{"name", "支付宝"}, {"open", "真"}};
  ASSERT_TRUE(db.save("码支付方式", app, 1));
  EXPECT_EQ((*db.first_row("SELECT open FROM pay_app"))["open"], true);
  // Adding 0 makes the column an expression without a declared type, so the stored number shows:
  // the text "真" went in as 1.
  EXPECT_EQ((*db.first_row("SELECT typeof(open) AS t, open + 0 AS n FROM pay_app"))["n"], 1);
}

// ---------------------------------------------------------------------------
// merge_stored_row
// ---------------------------------------------------------------------------

TEST_F(DatabaseTest, MergeStoredRow) {
  ASSERT_TRUE(db.execute("INSERT INTO banner (id, b_order, image, url, title) VALUES (3, 5, 'a.png', 'qq:1', 'old')"));
  // add is the expected answer, true when the map describes a new row; after is what the map must
  // look like afterwards.
  struct Case {
    Json map;
    bool add;
    Json after;
  };
  // An id that is missing, 0 or "0" means a new row, and the id is taken out of the map. Otherwise
  // stored values fill the keys the map lacks, while a key that is present wins even when empty:
  // url "" stays "". For id 404 there is no row, so the map is left as it was.
  const Case cases[] = {
      {{{"title", "t"}}, true, {{"title", "t"}}},
      {{{"id", 0}, {"title", "t"}}, true, {{"title", "t"}}},
      {{{"id", "0"}, {"title", "t"}}, true, {{"title", "t"}}},
      {{{"id", 3}, {"title", "new"}},
       false,
       {{"id", 3}, {"title", "new"}, {"b_order", 5}, {"image", "a.png"}, {"url", "qq:1"}}},
      {{{"id", "3"}, {"url", ""}},
       false,
       {{"id", "3"}, {"url", ""}, {"b_order", 5}, {"image", "a.png"}, {"title", "old"}}},
      {{{"id", 404}, {"title", "t"}}, false, {{"id", 404}, {"title", "t"}}},
  };
  for (const auto& c : cases) {
    // The merge changes its argument, so it works on a copy and the failure messages can show the
    // original map.
    Json map = c.map;
    EXPECT_EQ(merge_stored_row(db, "banner", map), c.add) << c.map.dump();
    EXPECT_EQ(map, c.after) << c.map.dump();
  }
}

TEST_F(DatabaseTest, AddOrEditSaveKeepsStoredColumns) {
  ASSERT_TRUE(db.execute("INSERT INTO banner (id, b_order, image, url, title) VALUES (3, 5, 'a.png', 'qq:1', 'old')"));
  Json map = {{"id", "3"}, {"title", "new"}};
  ASSERT_FALSE(merge_stored_row(db, "banner", map));
  // The order matters: map_to_record fills missing columns with empty text or 0, so without the
  // merge before it the save would wipe b_order, image and url.
  Json record = map_to_record(*find_record_type("幻灯片"), map);
  ASSERT_TRUE(db.save("幻灯片", record, 0));
  auto row = *db.first_row("SELECT * FROM banner WHERE id=3");
  EXPECT_EQ(row, (Json{{"id", 3}, {"b_order", 5}, {"image", "a.png"}, {"url", "qq:1"}, {"title", "new"}}));
}

// ---------------------------------------------------------------------------
// Paged query
// ---------------------------------------------------------------------------

TEST_F(DatabaseTest, PagedQueryNumbers) {
  for (int i = 1; i <= 45; ++i)
    ASSERT_TRUE(db.execute("INSERT INTO news (title, time) VALUES (?, ?)", {i % 2 ? "odd" : "even", i}));
  struct Case {
    // The first two are what the caller asks for; page_used and limit_used are what the answer
    // must report back.
    std::int64_t page, limit;
    std::size_t rows;
    std::int64_t page_used, limit_used, max, first_time;
  };
  // With 45 rows at 20 a page there are 3 pages, and page 3 skips 40, leaving times 5 down to 1.
  // Pages below 1 become 1, and a limit of 0 becomes 20. Page 4 lies past the end: it is reported
  // as asked, with an empty list. At 44 a page one row is left over, which makes a second page.
  const Case cases[] = {
      {1, 20, 20, 1, 20, 3, 45}, {3, 20, 5, 3, 20, 3, 5}, {0, 20, 20, 1, 20, 3, 45}, {-4, 10, 10, 1, 10, 5, 45},
      {2, 0, 20, 2, 20, 3, 25},  {4, 20, 0, 4, 20, 3, 0}, {1, 45, 45, 1, 45, 1, 45}, {1, 44, 44, 1, 44, 2, 45},
  };
  for (const auto& c : cases) {
    auto paged = db.paged_query(sql_select("news", "", "ORDER BY time DESC"), {}, c.page, c.limit);
    ASSERT_TRUE(paged);
    EXPECT_EQ((*paged)["list"].size(), c.rows) << c.page << "/" << c.limit;
    EXPECT_EQ((*paged)["page"], c.page_used);
    EXPECT_EQ((*paged)["limit"], c.limit_used);
    EXPECT_EQ((*paged)["max"], c.max);
    EXPECT_EQ((*paged)["nub"], 45);
    // An empty page has no first row to look at.
    if (c.rows > 0) EXPECT_EQ((*paged)["list"][0]["time"], c.first_time);
  }
  auto paged = db.paged_query("SELECT * FROM news", {}, 1, 20);
  ASSERT_TRUE(paged);
  std::vector<std::string> names;
  // Collects the keys in the order they are stored, so this also holds Json to insertion order;
  // sorted keys would start with limit.
  for (const auto& [key, value] : paged->items()) names.push_back(key);
  EXPECT_EQ(names, (std::vector<std::string>{"list", "page", "limit", "max", "nub"}));
}

TEST_F(DatabaseTest, PagedQueryBindsFilterParameters) {
  for (int i = 1; i <= 45; ++i)
    ASSERT_TRUE(db.execute("INSERT INTO news (title, time) VALUES (?, ?)", {i % 2 ? "odd" : "even", i}));
  // The count and the page both depend on the filter value, and the closing semicolon must not
  // upset the SQL built around the query.
  auto paged = db.paged_query("SELECT * FROM news WHERE title=? ORDER BY time;", {"even"}, 2, 10);
  ASSERT_TRUE(paged);
  EXPECT_EQ((*paged)["nub"], 22);
  // 22 even rows at 10 a page make 3 pages. Page 2 skips the times 2 to 20 and begins at 22.
  EXPECT_EQ((*paged)["max"], 3);
  EXPECT_EQ((*paged)["list"].size(), 10u);
  EXPECT_EQ((*paged)["list"][0]["time"], 22);
  auto empty = db.paged_query("SELECT * FROM news WHERE title=?", {"none"}, 1, 20);
  EXPECT_EQ((*empty)["nub"], 0);
  // No matches means 0 pages, not 1.
  EXPECT_EQ((*empty)["max"], 0);
  EXPECT_FALSE(db.paged_query("SELECT * FROM nowhere", {}, 1, 20));
}

// ---------------------------------------------------------------------------
// Pool and ledger
// ---------------------------------------------------------------------------

TEST_F(DatabaseTest, PoolServesSeveralThreads) {
  ASSERT_TRUE(db.execute("INSERT INTO user (id, name, money) VALUES (1, 'a', 0)"));
  // Six threads on a pool of four, so some of them have to wait in acquire().
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::atomic<int> held{0};
  std::atomic<int> most_held{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Held through the write below. A write that itself needed a connection from the pool
        // could hang here once four threads each held one.
        auto conn = db.acquire();
        int now = ++held;
        int seen = most_held.load();
        // Raises most_held to now unless it is already as high. A failed exchange loads the
        // current value into seen, so the comparison is made afresh before the next try.
        while (now > seen && !most_held.compare_exchange_weak(seen, now)) {
        }
        if (!conn->first_row("SELECT money FROM user WHERE id=1")) ++failures;
        // Read-modify-write: only correct when the writer serialises it.
        const WriteOutcome outcome = db.write([&](Connection& w) {
          auto row = w.first_row("SELECT money FROM user WHERE id=1");
          return row && w.execute("UPDATE user SET money=? WHERE id=1", {(*row)["money"].get<int>() + 1}) &&
                 w.execute("INSERT INTO news (title, time) VALUES (?, ?)", {"t" + std::to_string(t), i});
        });
        if (outcome != WriteOutcome::Committed) ++failures;
        // Counted down while the connection is still held, so held cannot exceed the number of
        // connections really taken.
        --held;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // 4 is the pool size given in SetUp.
  EXPECT_LE(most_held, 4);
  // 6 threads times 40 rounds give 240; a lost update would leave the sum short.
  EXPECT_EQ((*db.first_row("SELECT money FROM user WHERE id=1"))["money"], kThreads * kRounds);
  EXPECT_EQ(count("news"), kThreads * kRounds);
}

TEST_F(DatabaseTest, AcquireWaitsForAFreeConnection) {
  Database small;
  // A second pool on the same file, with a single connection, so one holder is enough to exhaust
  // it.
  ASSERT_TRUE(small.open(dir.path() / "data.db", 1));
  auto first = small.acquire();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto second = small.acquire();
    got = true;
  });
  // Still held: whatever the waiter's progress, it cannot have one yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  { auto released = std::move(first); }
  // Returns only if giving the connection back wakes the waiter; otherwise the test hangs here.
  waiter.join();
  EXPECT_TRUE(got);
}

TEST_F(DatabaseTest, ClosedPoolRefusesWork) {
  db.close();
  EXPECT_FALSE(db.is_open());
  EXPECT_FALSE(db.execute("SELECT 1"));
  // The two refusals differ: execute() reports false, while acquire() has no connection to hand
  // out and throws.
  EXPECT_THROW(db.acquire(), std::runtime_error);
  Json record = {{"name", "x"}};
  std::string error;
  EXPECT_FALSE(db.save("分类", record, 1, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(DatabaseTest, LedgerRows) {
  // Called with the database itself, outside any job. 150 is the change and 1150 the balance after
  // it, and kLedgerRebate is stored as type 3.
  ASSERT_TRUE(write_ledger(db, 7, kLedgerRebate, 150, 1150, "一级返利"));
  auto row = db.first_row("SELECT * FROM money");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, (Json{{"id", 1},
                        {"user_id", 7},
                        {"type", 3},
                        {"time", current_time()},
                        {"changes", 150},
                        {"money", 1150},
                        {"remarks", "一级返利"}}));
  EXPECT_EQ(db.write([](Connection& conn) {
              // Called with the job's connection, the entry belongs to the job: returning false
              // undoes it together with whatever else the job wrote. The balance follows from the
              // row above, 1150 - 500 = 650.
              EXPECT_TRUE(write_ledger(conn, 7, kLedgerSpend, -500, 650, "购买商品"));
              return false;
            }),
            WriteOutcome::Undone);
  EXPECT_EQ(count("money"), 1);  // rolled back with its job
  db.close();
  // On a closed database the entry is refused with false, so a caller has to check the result.
  EXPECT_FALSE(write_ledger(db, 7, kLedgerSpend, -1, 0, "x"));
}

}  // namespace
}  // namespace orvane
