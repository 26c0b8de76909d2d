/*
 * Runs a bounded pool of connections to one SQLite file or PostgreSQL database, sends changes
 * through a write batcher and keeps a counter that tells callers when results derived from the
 * data are stale. Reads take a connection with acquire(), and the PooledConnection destructor
 * hands it back to release(). The one-call writes go through write(), whose batcher has a
 * connection outside the pool. mutex_ guards the pool and the batcher pointer, watcher_mutex_ the
 * change watcher; where both are held, watcher_mutex_ is taken first. close() raises generation_,
 * so connections still out are not pooled again.
 */
#include "storage/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "storage/postgres_connection.h"
#include "storage/records.h"
#include "storage/sqlite_connection.h"
#include "storage/write_batcher.h"
#include "util/log.h"

namespace orvane {

namespace {

constexpr int kBusyTimeoutMs = 5000;

}  // namespace

std::optional<Json> Connection::first_row(std::string_view sql, const SqlParams& params) {
  auto rows = query(sql, params, 1);
  if (!rows || rows->empty()) return std::nullopt;
  return std::move((*rows)[0]);
}

// ---------------------------------------------------------------------------
// PooledConnection, WriteTransaction
// ---------------------------------------------------------------------------

PooledConnection::~PooledConnection() {
  // Moving a PooledConnection copies pool_ but leaves conn_ null, so a moved-from object returns
  // nothing and the connection goes back once.
  if (conn_ && pool_ != nullptr) pool_->release(std::move(conn_));
}

WriteTransaction::WriteTransaction(Connection& conn) : conn_(conn) {
  // The savepoint is tried only inside a transaction; otherwise began_ stays false, and commit()
  // and the destructor then do nothing. Nested parts can share the name because it resolves to the
  // most recent savepoint.
  began_ = conn_.in_transaction() && conn_.execute("SAVEPOINT nested_write");
}

WriteTransaction::~WriteTransaction() {
  if (began_ && !done_) undo();
}

bool WriteTransaction::commit() {
  if (!began_ || done_) return false;
  // Set before RELEASE so that the destructor does not try to undo again after the rollback below.
  done_ = true;
  if (conn_.execute("RELEASE nested_write")) return true;
  // The part cannot be kept apart from the job's transaction any more.
  conn_.rollback();
  return false;
}

// ROLLBACK TO undoes the changes but leaves the savepoint itself in place, so RELEASE must follow
// to remove it.
void WriteTransaction::undo() {
  done_ = true;
  // A part that cannot be undone would stay in the job's transaction: the
  // whole transaction goes, so the writer sees it end and fails the batch.
  if (!conn_.execute("ROLLBACK TO nested_write") || !conn_.execute("RELEASE nested_write")) conn_.rollback();
}

// ---------------------------------------------------------------------------
// Database
// ---------------------------------------------------------------------------

std::unique_ptr<Connection> Database::open_connection() {
  if (kind_ == DatabaseKind::Postgres) {
    std::string error;
    auto conn = PgConnection::open(conninfo_, &error);
    if (!conn) log_error("PostgreSQL 连接失败：" + error);
    return conn;
  }
  sqlite3* handle = nullptr;
  // The pool hands a connection to one thread at a time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file_.string().c_str(), &handle, flags, nullptr) != SQLITE_OK) {
    if (handle != nullptr) sqlite3_close_v2(handle);
    return nullptr;
  }
  auto conn = std::make_unique<SqliteConnection>(handle);
  conn->set_writer_lock(&writer_lock_);
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  checkpointer_.watch(handle);
  // No memory map: every connection would map the file again each time a
  // write grows it, which costs more than the page cache saves.
  if (!conn->execute_script("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=OFF; PRAGMA synchronous=NORMAL; "
                            "PRAGMA cache_size=-16384;"))
    return nullptr;
  return conn;
}

// Opens one connection up front to prove the server can be reached. close() runs before mutex_ is
// taken because it locks that mutex itself. On failure pool_size_ stays 0, so the database counts
// as closed although kind_ and conninfo_ already name the new target.
bool Database::open_postgres(const std::string& conninfo, int pool_size, std::string* error) {
  close();
  std::lock_guard lock(mutex_);
  kind_ = DatabaseKind::Postgres;
  file_.clear();
  conninfo_ = conninfo;
  auto first = PgConnection::open(conninfo_, error);
  if (!first) return false;
  pool_size_ = std::max(1, pool_size);
  created_ = 1;
  first->generation_ = generation_;
  idle_.push_back(std::move(first));
  return true;
}

bool Database::open(const std::filesystem::path& file, int pool_size) {
  close();
  std::lock_guard lock(mutex_);
  kind_ = DatabaseKind::Sqlite;
  conninfo_.clear();
  file_ = file;
  auto first = open_connection();
  if (!first) return false;
  // A file that is not a database only shows itself on the first read.
  if (!first->query("SELECT COUNT(*) FROM sqlite_master")) return false;
  pool_size_ = std::max(1, pool_size);
  created_ = 1;
  checkpointer_.start(file_, &writer_lock_);
  first->generation_ = generation_;
  idle_.push_back(std::move(first));
  return true;
}

// Returns a counter that only grows; callers compare it with the value they kept, and its size
// means nothing. When a change cannot be ruled out it is raised anyway, which costs a cache miss
// rather than a stale result.
std::uint64_t Database::data_version() {
  std::lock_guard lock(watcher_mutex_);
  if (kind_ == DatabaseKind::Postgres) {
    // This process's commits count at once; the other instances' when
    // their notices arrive.
    const std::uint64_t own = own_commits_.load(std::memory_order_acquire);
    if (own != own_commits_seen_) {
      own_commits_seen_ = own;
      ++data_version_;
    }
    auto* listener = static_cast<PgConnection*>(listener_.get());
    if (listener == nullptr || listener->broken()) {
      listener_.reset();
      std::string conninfo;
      {
        std::lock_guard pool_lock(mutex_);
        if (pool_size_ > 0) conninfo = conninfo_;
      }
      auto fresh = conninfo.empty() ? nullptr : PgConnection::open(conninfo);
      if (!fresh || !fresh->listen(kChangeChannel)) return ++data_version_;  // nothing listens: every caller misses
      listener_ = std::move(fresh);
      return ++data_version_;  // notices sent before it listened are lost
    }
    if (listener->take_notices() != 0) ++data_version_;
    // Writes made outside the shop send no notice: once a second the set of
    // transactions that wrote anything is compared with the last one seen.
    const auto now = std::chrono::steady_clock::now();
    if (now - snapshot_checked_ >= std::chrono::seconds(1)) {
      snapshot_checked_ = now;
      auto row = listener->first_row("SELECT pg_current_snapshot()::text AS snapshot");
      const std::string snapshot = row ? (*row)["snapshot"].get<std::string>() : std::string();
      if (snapshot.empty() || snapshot != last_snapshot_) ++data_version_;
      last_snapshot_ = snapshot;
    }
    return data_version_;
  }
  if (watcher_ == nullptr) {
    std::filesystem::path file;
    {
      std::lock_guard pool_lock(mutex_);
      if (pool_size_ > 0) file = file_;
    }
    if (file.empty() ||
        sqlite3_open_v2(file.string().c_str(), &watcher_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(watcher_, "PRAGMA data_version", -1, &watcher_stmt_, nullptr) != SQLITE_OK) {
      // Frees whatever was opened or prepared so far and leaves watcher_ null, so the next call
      // tries again from the start.
      close_watcher();
      return ++data_version_;  // nothing to compare with: every caller misses
    }
    sqlite3_busy_timeout(watcher_, kBusyTimeoutMs);
    // One read by the watcher makes sure the wal-index exists before it is mapped.
    if (sqlite3_step(watcher_stmt_) == SQLITE_ROW) commits_.open(file);
    // Resetting ends the statement's read, so the watcher does not hold a read lock between calls.
    sqlite3_reset(watcher_stmt_);
  }
  std::int64_t version = -1;
  if (commits_.is_open()) {
    version = commits_.value();
  } else {
    if (sqlite3_step(watcher_stmt_) == SQLITE_ROW) version = sqlite3_column_int64(watcher_stmt_, 0);
    sqlite3_reset(watcher_stmt_);
  }
  // -1 stands for a failed read and counts as a change each time. close_watcher() also puts
  // watched_version_ back to -1, so the first reading after a reopen is counted too.
  if (version < 0 || version != watched_version_) {
    watched_version_ = version;
    ++data_version_;
  }
  return data_version_;
}

// The caller holds watcher_mutex_. The statement is finalized before its connection, and the
// counter is raised so that results kept from the previous database stop matching.
void Database::close_watcher() {
  listener_.reset();
  commits_.close();
  if (watcher_stmt_ != nullptr) sqlite3_finalize(watcher_stmt_);
  if (watcher_ != nullptr) sqlite3_close_v2(watcher_);
  watcher_stmt_ = nullptr;
  watcher_ = nullptr;
  watched_version_ = -1;
  ++data_version_;
}

WriteOutcome Database::write(const std::function<bool(Connection&)>& job) {
  std::shared_ptr<WriteBatcher> batcher;
  {
    std::lock_guard lock(mutex_);
    if (pool_size_ == 0) return WriteOutcome::Failed;
    // Created under mutex_, so two first writers cannot each start a batcher.
    if (!batcher_) {
      auto conn = open_connection();
      if (!conn) return WriteOutcome::Failed;
      batcher_ = std::make_shared<WriteBatcher>(std::move(conn));
    }
    batcher = batcher_;
  }
  // Runs without mutex_, since a job may itself call acquire() or write(), which lock it. The
  // local shared_ptr keeps the batcher alive if close() swaps the member out meanwhile.
  const WriteOutcome outcome = batcher->run(job);
  if (outcome == WriteOutcome::Committed) own_commits_.fetch_add(1, std::memory_order_release);
  return outcome;
}

Database::WriteCounts Database::write_counts() {
  std::shared_ptr<WriteBatcher> batcher;
  {
    std::lock_guard lock(mutex_);
    batcher = batcher_;
  }
  return batcher ? batcher->counts() : WriteCounts{};
}

// Shuts down in order of dependency: the watcher, then the batcher while pool_size_ is still set
// so that queued jobs can call acquire(), then the checkpointer, then the pool.
void Database::close() {
  {
    std::lock_guard lock(watcher_mutex_);
    close_watcher();
  }
  std::shared_ptr<WriteBatcher> batcher;
  {
    std::lock_guard lock(mutex_);
    batcher.swap(batcher_);
  }
  if (batcher) {
    const WriteCounts counts = batcher->counts();
    if (counts.batches > 0)
      log_info("写入批次：" + std::to_string(counts.batches) + " 批，" + std::to_string(counts.jobs) + " 个任务，最多 " +
               std::to_string(counts.largest) + " 个一批，语句编译 " +
               std::to_string(counts.statements_prepared) + " 次");
  }
  batcher.reset();  // finishes the queued jobs first
  checkpointer_.stop();
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
    // Connections still out belong to the old generation and are closed
    // when they come back.
    created_ = 0;
    pool_size_ = 0;
    ++generation_;
  }
  available_.notify_all();
}

bool Database::is_open() const {
  std::lock_guard lock(mutex_);
  return pool_size_ > 0;
}

// Prefers an idle connection, opens a new one while the pool is below its size, and otherwise
// waits. The state is checked again after each wake-up because another thread may have taken the
// connection or closed the pool.
PooledConnection Database::acquire() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pool_size_ == 0) throw std::runtime_error("database is not open");
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return PooledConnection(this, std::move(conn));
    }
    if (created_ < pool_size_) break;
    available_.wait(lock);
  }
  // The slot is claimed before unlocking, since opening can be slow: with a size of 8 and 7
  // created, one thread takes the count to 8 and the next one waits.
  ++created_;
  auto generation = generation_;
  lock.unlock();
  auto conn = open_connection();
  if (!conn) {
    lock.lock();
    // If close() ran meanwhile it already set created_ to 0, and subtracting would spoil the new
    // pool's count.
    if (generation == generation_) --created_;
    lock.unlock();
    available_.notify_one();
    throw std::runtime_error("cannot open database " + file_.string());
  }
  // This is the generation read before unlocking, not the current one, so a connection opened
  // across a close() is dropped by release().
  conn->generation_ = generation;
  return PooledConnection(this, std::move(conn));
}

void Database::release(std::unique_ptr<Connection> conn) {
  if (!conn) return;
  // A transaction left open by a caller must not leak into the next user.
  if (conn->in_transaction()) conn->rollback();
  {
    std::lock_guard lock(mutex_);
    // Returning here destroys the connection. created_ is left alone because close() has already
    // reset it.
    if (conn->generation_ != generation_) return;  // pool was closed meanwhile
    idle_.push_back(std::move(conn));
  }
  available_.notify_one();
}

std::unique_ptr<Connection> Database::open_dedicated() {
  {
    std::lock_guard lock(mutex_);
    if (pool_size_ == 0) return nullptr;
  }
  return open_connection();
}

// acquire() throws when the pool is closed or cannot connect; here that becomes nullopt, the same
// as a failed statement.
std::optional<Json> Database::query(std::string_view sql, const SqlParams& params, int max_rows) {
  try {
    auto conn = acquire();
    return conn->query(sql, params, max_rows);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Json> Database::first_row(std::string_view sql, const SqlParams& params) {
  try {
    auto conn = acquire();
    return conn->first_row(sql, params);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool Database::execute(std::string_view sql, const SqlParams& params) {
  return execute_changes(sql, params) >= 0;
}

std::int64_t Database::execute_changes(std::string_view sql, const SqlParams& params) {
  std::int64_t changed = -1;
  const WriteOutcome outcome = write([&](Connection& conn) {
    if (!conn.execute(sql, params)) return false;
    // Read inside the job, straight after the statement, because later jobs run on the same
    // connection and would replace the count.
    changed = conn.changes();
    return true;
  });
  return outcome == WriteOutcome::Committed ? changed : -1;
}

// ---------------------------------------------------------------------------
// Saving records
// ---------------------------------------------------------------------------

namespace {

void set_error(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::int64_t record_id(const Json& record) {
  auto it = record.find("id");
  return it == record.end() ? 0 : json_to_int64(*it);
}

// Builds one INSERT from the type's columns, with the values bound as parameters. For columns id
// and name, id 7 and upsert, it gives ("id","name") VALUES (?,?) ON CONFLICT(id) DO UPDATE SET
// "name"=excluded."name".
bool insert_record(Connection& conn, const RecordType& type, const Json& typed, std::int64_t id, bool upsert,
                   std::string* error, std::int64_t* new_id) {
  std::string columns;
  std::string marks;
  std::string updates;
  SqlParams params;
  for (const auto& column : type.columns) {
    bool is_id = column.name == "id";
    // Without a positive id the column is left out, so the database assigns one and
    // last_insert_id() fetches it below.
    if (is_id && id <= 0) continue;
    if (!columns.empty()) {
      columns += ",";
      marks += ",";
    }
    columns += "\"" + column.name + "\"";
    marks += "?";
    params.push_back(is_id ? Json(id) : typed[column.name]);
    if (!is_id) {
      if (!updates.empty()) updates += ",";
      updates += "\"" + column.name + "\"=excluded.\"" + column.name + "\"";
    }
  }
  std::string sql = "INSERT INTO \"" + type.table + "\" (" + columns + ") VALUES (" + marks + ")";
  if (upsert && id > 0) sql += " ON CONFLICT(id) DO UPDATE SET " + updates;
  if (!conn.execute(sql, params)) {
    set_error(error, conn.last_error());
    return false;
  }
  *new_id = id > 0 ? id : conn.last_insert_id();
  return true;
}

// Parameters follow the order of the marks: the column values first, then the id for the WHERE
// clause.
bool update_record(Connection& conn, const RecordType& type, const Json& typed, std::int64_t id,
                   std::string* error) {
  std::string sets;
  SqlParams params;
  for (const auto& column : type.columns) {
    if (column.name == "id") continue;
    if (!sets.empty()) sets += ",";
    sets += "\"" + column.name + "\"=?";
    params.push_back(typed[column.name]);
  }
  params.push_back(id);
  if (!conn.execute("UPDATE \"" + type.table + "\" SET " + sets + " WHERE id=?", params)) {
    set_error(error, conn.last_error());
    return false;
  }
  // An UPDATE that matches no row still succeeds, so the count has to be checked to report a
  // missing record.
  if (conn.changes() == 0) {
    set_error(error, "no row with id " + std::to_string(id) + " in " + type.table);
    return false;
  }
  return true;
}

}  // namespace

bool Database::save(Connection& conn, std::string_view record_type, Json& record, int mode, std::string* error) {
  const RecordType* type = find_record_type(record_type);
  if (type == nullptr) {
    set_error(error, "unknown record type " + std::string(record_type));
    return false;
  }
  if (!record.is_object()) {
    set_error(error, "record is not an object");
    return false;
  }
  Json typed = map_to_record(*type, record);
  std::int64_t id = record_id(record);
  std::int64_t new_id = 0;
  switch (mode) {
    case 1:
      if (!insert_record(conn, *type, typed, id, false, error, &new_id)) return false;
      record["id"] = new_id;
      return true;
    case 2:
      if (id <= 0) {
        set_error(error, "record has no id");
        return false;
      }
      return update_record(conn, *type, typed, id, error);
    case 0:
      // One statement, so a concurrent save cannot slip in between a check
      // and the write.
      if (!insert_record(conn, *type, typed, id, true, error, &new_id)) return false;
      record["id"] = new_id;
      return true;
    default:
      set_error(error, "unknown save mode " + std::to_string(mode));
      return false;
  }
}

bool Database::save(std::string_view record_type, Json& record, int mode, std::string* error) {
  bool saved = false;
  const WriteOutcome outcome = write([&](Connection& conn) {
    saved = save(conn, record_type, record, mode, error);
    return saved;
  });
  // saved tells the failures apart: true means the job did its work and the commit was lost.
  if (outcome == WriteOutcome::Failed) {
    set_error(error, saved ? "commit failed" : "no write transaction (database closed?)");
    return false;
  }
  return saved;
}

// ---------------------------------------------------------------------------
// Paged query
// ---------------------------------------------------------------------------

std::optional<Json> Database::paged_query(Connection& conn, std::string_view select_sql, const SqlParams& params,
                                          std::int64_t page, std::int64_t limit) {
  std::string sql(select_sql);
  while (!sql.empty() && (sql.back() == ';' || std::isspace(static_cast<unsigned char>(sql.back())))) sql.pop_back();
  if (limit <= 0) limit = 20;
  if (page < 1) page = 1;

  // Page 3 with a limit of 20 starts at offset 40. The division tests for overflow before
  // multiplying; a page too far out gets the largest offset instead of a wrapped one.
  std::int64_t offset = page - 1 > std::numeric_limits<std::int64_t>::max() / limit
                            ? std::numeric_limits<std::int64_t>::max()
                            : (page - 1) * limit;
  SqlParams page_params = params;
  page_params.emplace_back(limit);
  page_params.emplace_back(offset);
  auto rows = conn.query(sql + " LIMIT ? OFFSET ?", page_params);
  if (!rows) return std::nullopt;

  // A page that is neither full nor empty is the last one: the total needs no
  // second pass over the table.
  std::int64_t nub = 0;
  const auto got = static_cast<std::int64_t>(rows->size());
  // Offset 40 with 7 rows and a limit of 20 gives 47. A full page may have rows after it, and an
  // empty one may lie past the end, so both need the count.
  if (got > 0 && got < limit && offset <= std::numeric_limits<std::int64_t>::max() - got) {
    nub = offset + got;
  } else {
    auto count = conn.first_row("SELECT COUNT(*) AS nub FROM (" + sql + ") AS counted", params);
    if (!count) return std::nullopt;
    nub = (*count)["nub"].get<std::int64_t>();
  }

  Json result = Json::object();
  result["list"] = std::move(*rows);
  result["page"] = page;
  result["limit"] = limit;
  // Rounds up without adding to nub first, so it cannot overflow: 47 rows at 20 a page give 2 and
  // a remainder, so 3; no rows give 0 pages.
  result["max"] = nub / limit + (nub % limit != 0 ? 1 : 0);
  result["nub"] = nub;
  return result;
}

std::optional<Json> Database::paged_query(std::string_view select_sql, const SqlParams& params, std::int64_t page,
                                          std::int64_t limit) {
  try {
    auto conn = acquire();
    return paged_query(*conn, select_sql, params, page, limit);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace orvane
