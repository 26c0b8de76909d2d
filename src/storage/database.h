#pragma once
#include <cstdint>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/checkpointer.h"
#include "storage/connection.h"
#include "storage/wal_commit_counter.h"
#include "util/json.h"

struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;

namespace orvane {

class Database;
class WriteBatcher;

enum class WriteOutcome {
  Committed,  // the job kept its changes and they are committed
  Undone,     // the job asked for its changes to be undone (or threw)
  Failed,     // no transaction could be opened, or its commit failed
};

// A pooled connection, given back when it goes out of scope.
class PooledConnection {
 public:
  PooledConnection(Database* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  PooledConnection(PooledConnection&&) noexcept = default;
  ~PooledConnection();
  Connection* operator->() { return conn_.get(); }
  Connection& operator*() { return *conn_; }

 private:
  Database* pool_;
  std::unique_ptr<Connection> conn_;
};

// A part of a write job: a savepoint on the job's connection, so the part
// undoes exactly what it did and the job goes on. Only a connection inside a
// transaction (the one a write job is given) can have one; on any other ok()
// is false, so no pooled connection opens a write transaction of its own.
// Rolls back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& conn);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  bool ok() const { return began_; }
  bool commit();

 private:
  Connection& conn_;
  bool began_ = false;
  bool done_ = false;
  void undo();
};

// The connection pool over the shop's database: data.db (WAL mode, busy
// timeout) or a PostgreSQL database. The one-call reads take a pooled
// connection for the duration of the call; the one-call writes are write jobs.
class Database {
 public:
  Database() = default;
  ~Database() { close(); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  bool open(const std::filesystem::path& file, int pool_size = 8);
  // A PostgreSQL database (libpq connection string); error says why not.
  bool open_postgres(const std::string& conninfo, int pool_size = 8, std::string* error = nullptr);
  void close();
  bool is_open() const;
  DatabaseKind kind() const { return kind_; }
  // data.db; empty on PostgreSQL.
  const std::filesystem::path& file() const { return file_; }
  // Names the database in this process (the file, or the connection string).
  std::string name() const { return kind_ == DatabaseKind::Postgres ? conninfo_ : file_.string(); }

  // Blocks until a connection is free; throws std::runtime_error when the
  // pool is closed or no connection can be opened.
  PooledConnection acquire();

  std::optional<Json> query(std::string_view sql, const SqlParams& params = {}, int max_rows = 0);
  std::optional<Json> first_row(std::string_view sql, const SqlParams& params = {});
  // One statement as a write job of its own (see write()).
  bool execute(std::string_view sql, const SqlParams& params = {});
  // Rows changed by the statement, or -1 on failure.
  std::int64_t execute_changes(std::string_view sql, const SqlParams& params = {});

  // Saves a record of a record type (see records.h); every mapped column is
  // written, converted to its kind. Mode 1 inserts (with the record's id when
  // it is positive) and writes the new id back, mode 2 updates the row of
  // record["id"] (false when there is none), mode 0 updates when that row
  // exists and inserts otherwise. The one-call form is a write job.
  bool save(std::string_view record_type, Json& record, int mode, std::string* error = nullptr);
  static bool save(Connection& conn, std::string_view record_type, Json& record, int mode,
                   std::string* error = nullptr);

  // Paged query: select_sql is a SELECT (a trailing ";" is allowed). Returns
  // the PagedList {"list","page","limit","max","nub"}; a page below 1 is 1,
  // a limit of 0 is 20.
  std::optional<Json> paged_query(std::string_view select_sql, const SqlParams& params, std::int64_t page,
                                  std::int64_t limit);
  static std::optional<Json> paged_query(Connection& conn, std::string_view select_sql, const SqlParams& params,
                                         std::int64_t page, std::int64_t limit);

  void release(std::unique_ptr<Connection> conn);

  // A connection of its own, outside the pool and never handed to anyone
  // else: for session state such as PostgreSQL advisory locks, which must
  // live exactly as long as the connection. nullptr when closed or when
  // the server cannot be reached.
  std::unique_ptr<Connection> open_dedicated();

  // Every change outside storage/ is a write job: it runs on the writer
  // thread, batched with the jobs queued beside it into one transaction (see
  // WriteBatcher), and returns true to keep its changes. It writes through
  // the connection it is given only; a write() from inside a job joins that
  // job's transaction. Outside calls (mail, suppliers) wait for the outcome.
  WriteOutcome write(const std::function<bool(Connection&)>& job);

  // Batches committed and jobs they held since the writer started.
  struct WriteCounts {
    std::uint64_t batches = 0;
    std::uint64_t jobs = 0;
    std::uint64_t largest = 0;
    std::uint64_t statements_prepared = 0;  // on the writer's connection
  };
  WriteCounts write_counts();

  // A number that changes after every commit, by this process or any other
  // (SQLite: the file's data version; PostgreSQL: this process's commits,
  // the other instances' notices, and once a second the database's snapshot
  // for writes made outside the shop); results derived from the data stay
  // valid while it holds.
  std::uint64_t data_version();
  // The notice channel PostgreSQL instances send at every commit.
  static constexpr const char* kChangeChannel = "orvane_data";

 private:
  std::unique_ptr<Connection> open_connection();
  DatabaseKind kind_ = DatabaseKind::Sqlite;
  std::filesystem::path file_;
  std::string conninfo_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::recursive_mutex writer_lock_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int created_ = 0;
  int pool_size_ = 0;  // 0 while closed
  std::uint64_t generation_ = 0;
  std::shared_ptr<WriteBatcher> batcher_;  // started by the first write()
  Checkpointer checkpointer_;

  // SQLite: a connection that never writes; its "PRAGMA data_version" moves
  // whenever any other connection commits (or, cheaper, the commit counter
  // of the wal-index, which that connection keeps in place). PostgreSQL: a connection that
  // listens for the instances' commit notices.
  std::mutex watcher_mutex_;
  std::unique_ptr<Connection> listener_;
  std::uint64_t own_commits_seen_ = 0;
  std::atomic<std::uint64_t> own_commits_{0};
  std::chrono::steady_clock::time_point snapshot_checked_{};
  std::string last_snapshot_;
  sqlite3* watcher_ = nullptr;
  sqlite3_stmt* watcher_stmt_ = nullptr;
  std::int64_t watched_version_ = -1;
  WalCommitCounter commits_;  // read instead of the watcher's pragma when mapped
  std::uint64_t data_version_ = 0;
  void close_watcher();
};

}  // namespace orvane
