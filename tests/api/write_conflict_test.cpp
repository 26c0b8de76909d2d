// Two writers on one PostgreSQL database (two instances of the shop), each
// batching its jobs: rows locked in opposite orders across the batches must
// neither deadlock nor fail a job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "api_test_support.h"
#include "storage/database.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

void wait_for(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!flag && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

// Writer A's batch holds row 1 and then wants row 2, while writer B's batch
// holds row 2 and then wants row 1: a deadlock unless a batch gives way.
TEST(WriteConflicts, BatchesLockingRowsInOppositeOrdersAllCommit) {
  if (!on_postgres()) GTEST_SKIP() << "one writer per SQLite file: no other writer to meet";
  const std::string conninfo = fresh_postgres_database();
  Database a, b;
  ASSERT_TRUE(a.open_postgres(conninfo, 2));
  ASSERT_TRUE(b.open_postgres(conninfo, 2));
  ASSERT_EQ(a.write([](Connection& conn) {
    return conn.execute("CREATE TABLE counter (id BIGINT PRIMARY KEY, n BIGINT NOT NULL)") &&
           conn.execute("INSERT INTO counter (id, n) VALUES (1, 0), (2, 0)");
  }), WriteOutcome::Committed);

  auto add = [](std::int64_t id) {
    return [id](Connection& conn) { return conn.execute("UPDATE counter SET n = n + 1 WHERE id = ?", {id}); };
  };
  std::atomic<bool> a_holds{false}, b_holds{false};
  // Each first job locks its row and stays in its batch until the other
  // writer locked its own; the second jobs queue meanwhile and join the batches.
  auto first_job = [&](std::int64_t id, std::atomic<bool>& mine, const std::atomic<bool>& theirs) {
    return [&, id](Connection& conn) {
      if (!add(id)(conn)) return false;
      mine = true;
      wait_for(theirs);
      std::this_thread::sleep_for(100ms);  // the second jobs are queued by now
      return true;
    };
  };
  auto a_first = std::async(std::launch::async, [&] { return a.write(first_job(1, a_holds, b_holds)); });
  auto b_first = std::async(std::launch::async, [&] { return b.write(first_job(2, b_holds, a_holds)); });
  wait_for(a_holds);
  wait_for(b_holds);
  auto a_second = std::async(std::launch::async, [&] { return a.write(add(2)); });
  auto b_second = std::async(std::launch::async, [&] { return b.write(add(1)); });

  EXPECT_EQ(a_first.get(), WriteOutcome::Committed);
  EXPECT_EQ(b_first.get(), WriteOutcome::Committed);
  EXPECT_EQ(a_second.get(), WriteOutcome::Committed);
  EXPECT_EQ(b_second.get(), WriteOutcome::Committed);
  const auto rows = a.query("SELECT id, n FROM counter ORDER BY id", {});
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, Json::parse(R"([{"id":1,"n":2},{"id":2,"n":2}])"));
}

}  // namespace
}  // namespace orvane::test
