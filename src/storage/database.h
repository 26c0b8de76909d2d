#pragma once
#include <cstdint>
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
#include "util/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvane {

// Values bound to the "?" of a statement: null, integers, floats, texts and
// booleans (stored as 0/1).
using SqlParams = std::vector<Json>;

// One SQLite connection. Rows come back as JSON objects keyed by column name;
// integers stay integers, texts texts, columns declared BOOLEAN become bools.
class Connection {
 public:
  // Takes ownership of the handle.
  explicit Connection(sqlite3* handle) : db_(handle) {}
  // Writers of one pool queue on this lock instead of in SQLite's busy
  // handler, which sleeps in growing steps and starves busy shops.
  void set_writer_lock(std::recursive_mutex* lock) { writer_lock_ = lock; }
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One statement per call; rows (at most max_rows when above 0), or nullopt
  // on failure. Prepared statements are kept in a small per-connection cache.
  std::optional<Json> query(std::string_view sql, const SqlParams& params = {}, int max_rows = 0);
  std::optional<Json> first_row(std::string_view sql, const SqlParams& params = {});
  // True on success, also when no row changed.
  bool execute(std::string_view sql, const SqlParams& params = {});
  // Runs several statements without parameters (schema scripts).
  bool execute_script(std::string_view sql);
  std::int64_t changes() const;          // rows changed by the last execute
  std::int64_t last_insert_id() const;
  const std::string& last_error() const { return last_error_; }
  // Statements compiled so far: it stops growing once the cache holds the
  // connection's working set.
  std::uint64_t statements_prepared() const { return prepared_; }

  // Transactions: write transactions start with BEGIN IMMEDIATE. Outside
  // storage/ only the writer opens them (see Database::write).
  bool begin_immediate();
  bool commit();
  bool rollback();
  bool in_transaction() const;

  sqlite3* handle() const { return db_; }

 private:
  friend class Database;
  sqlite3_stmt* prepare(std::string_view sql);
  bool bind(sqlite3_stmt* stmt, const SqlParams& params);

  sqlite3* db_;
  std::string last_error_;
  std::recursive_mutex* writer_lock_ = nullptr;
  bool holds_writer_lock_ = false;
  void release_writer_lock();
  // Most recently used first; looked up by the text as given, no copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator, TextHash,
                     std::equal_to<>>
      cache_;
  std::uint64_t prepared_ = 0;
  std::uint64_t generation_ = 0;  // pool generation the connection belongs to
};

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

// The connection pool over data.db (WAL mode, busy timeout). The one-call
// reads take a pooled connection for the duration of the call; the one-call
// writes are write jobs.
class Database {
 public:
  Database() = default;
  ~Database() { close(); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  bool open(const std::filesystem::path& file, int pool_size = 8);
  void close();
  bool is_open() const;
  const std::filesystem::path& file() const { return file_; }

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

  // A number that changes after every commit to the file, by this process or
  // any other; results derived from the data stay valid while it holds.
  std::uint64_t data_version();

 private:
  std::unique_ptr<Connection> open_connection();
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::recursive_mutex writer_lock_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int created_ = 0;
  int pool_size_ = 0;  // 0 while closed
  std::uint64_t generation_ = 0;
  std::shared_ptr<WriteBatcher> batcher_;  // started by the first write()
  Checkpointer checkpointer_;

  // A connection that never writes: its "PRAGMA data_version" moves whenever
  // any other connection commits.
  std::mutex watcher_mutex_;
  sqlite3* watcher_ = nullptr;
  sqlite3_stmt* watcher_stmt_ = nullptr;
  std::int64_t watched_version_ = -1;
  std::uint64_t data_version_ = 0;
  void close_watcher();
};

}  // namespace orvane
