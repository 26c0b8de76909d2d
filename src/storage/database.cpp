#include "storage/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "storage/records.h"
#include "storage/write_batcher.h"
#include "util/log.h"

namespace orvane {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// Hot paths repeat a small set of statements; keep them prepared.
constexpr std::size_t kStatementCacheSize = 64;

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool iequals(const char* a, std::string_view b) {
  if (a == nullptr) return false;
  std::size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (i >= b.size()) return false;
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == b.size();
}

// Resets a statement (and drops its bindings) when a call is done with it, so
// an early stop never keeps a read open.
struct StatementReset {
  sqlite3_stmt* stmt;
  ~StatementReset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

Json column_value(sqlite3_stmt* stmt, int i, bool boolean) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      std::int64_t v = sqlite3_column_int64(stmt, i);
      if (boolean) return Json(v != 0);
      return Json(v);
    }
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(stmt, i);
      if (boolean) return Json(v != 0.0);
      return Json(v);
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const void* data = sqlite3_column_blob(stmt, i);
      int size = sqlite3_column_bytes(stmt, i);
      return Json(std::string(static_cast<const char*>(data), data ? static_cast<std::size_t>(size) : 0));
    }
    default:
      return Json(nullptr);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------

Connection::~Connection() {
  release_writer_lock();
  for (auto& entry : cache_order_) sqlite3_finalize(entry.second);
  cache_order_.clear();
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

sqlite3_stmt* Connection::prepare(std::string_view sql) {
  auto found = cache_.find(sql);
  if (found != cache_.end()) {
    cache_order_.splice(cache_order_.begin(), cache_order_, found->second);
    return found->second->second;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    last_error_ = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return nullptr;
  }
  if (stmt == nullptr) {
    last_error_ = "empty statement";
    return nullptr;
  }
  // One statement per call: text after the first statement would run unbound.
  std::size_t used = static_cast<std::size_t>(tail - sql.data());
  if (!is_blank(sql.substr(used))) {
    sqlite3_finalize(stmt);
    last_error_ = "more than one statement";
    return nullptr;
  }
  ++prepared_;
  if (cache_order_.size() >= kStatementCacheSize) {
    auto& oldest = cache_order_.back();
    sqlite3_finalize(oldest.second);
    cache_.erase(oldest.first);
    cache_order_.pop_back();
  }
  cache_order_.emplace_front(std::string(sql), stmt);
  cache_[cache_order_.front().first] = cache_order_.begin();
  return stmt;
}

bool Connection::bind(sqlite3_stmt* stmt, const SqlParams& params) {
  int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != static_cast<int>(params.size())) {
    last_error_ = "statement expects " + std::to_string(expected) + " parameters, got " +
                  std::to_string(params.size());
    return false;
  }
  for (int i = 0; i < expected; ++i) {
    const Json& v = params[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    int at = i + 1;
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        rc = sqlite3_bind_null(stmt, at);
        break;
      case Json::value_t::boolean:
        rc = sqlite3_bind_int64(stmt, at, v.get<bool>() ? 1 : 0);
        break;
      case Json::value_t::number_integer:
        rc = sqlite3_bind_int64(stmt, at, v.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned: {
        auto u = v.get<std::uint64_t>();
        rc = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? sqlite3_bind_double(stmt, at, static_cast<double>(u))
                 : sqlite3_bind_int64(stmt, at, static_cast<std::int64_t>(u));
        break;
      }
      case Json::value_t::number_float:
        rc = sqlite3_bind_double(stmt, at, v.get<double>());
        break;
      case Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(stmt, at, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      default: {
        std::string s = v.dump();
        rc = sqlite3_bind_text64(stmt, at, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) {
      last_error_ = sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

std::optional<Json> Connection::query(std::string_view sql, const SqlParams& params, int max_rows) {
  sqlite3_stmt* stmt = prepare(sql);
  if (stmt == nullptr) return std::nullopt;
  StatementReset reset{stmt};
  if (!bind(stmt, params)) return std::nullopt;
  Json rows = Json::array();
  const int columns = sqlite3_column_count(stmt);
  // Column facts are looked up once per statement, not once per cell.
  std::vector<std::string> names(static_cast<std::size_t>(columns));
  std::vector<char> boolean(static_cast<std::size_t>(columns));
  bool unique_names = true;
  for (int i = 0; i < columns; ++i) {
    names[i] = sqlite3_column_name(stmt, i);
    boolean[i] = iequals(sqlite3_column_decltype(stmt, i), "BOOLEAN");
    for (int j = 0; j < i && unique_names; ++j) unique_names = names[j] != names[i];
  }
  while (max_rows <= 0 || static_cast<int>(rows.size()) < max_rows) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      last_error_ = sqlite3_errmsg(db_);
      return std::nullopt;
    }
    Json row = Json::object();
    auto& fields = row.get_ref<Json::object_t&>();
    fields.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      Json value = column_value(stmt, i, boolean[i] != 0);
      // A repeated name (a join) keeps the later column, as an assignment would.
      if (unique_names)
        fields.emplace_back(names[i], std::move(value));
      else
        row[names[i]] = std::move(value);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<Json> Connection::first_row(std::string_view sql, const SqlParams& params) {
  auto rows = query(sql, params, 1);
  if (!rows || rows->empty()) return std::nullopt;
  return std::move((*rows)[0]);
}

bool Connection::execute(std::string_view sql, const SqlParams& params) {
  sqlite3_stmt* stmt = prepare(sql);
  if (stmt == nullptr) return false;
  StatementReset reset{stmt};
  if (!bind(stmt, params)) return false;
  // A write outside a transaction takes the pool's writer lock for its step.
  std::unique_lock<std::recursive_mutex> writing;
  if (writer_lock_ != nullptr && !holds_writer_lock_ && sqlite3_get_autocommit(db_) != 0 &&
      sqlite3_stmt_readonly(stmt) == 0)
    writing = std::unique_lock(*writer_lock_);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    last_error_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool Connection::execute_script(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    last_error_ = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return false;
  }
  return true;
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::begin_immediate() {
  if (writer_lock_ != nullptr && !holds_writer_lock_) {
    writer_lock_->lock();
    holds_writer_lock_ = true;
  }
  if (execute("BEGIN IMMEDIATE")) return true;
  release_writer_lock();
  return false;
}

bool Connection::commit() {
  bool ok = execute("COMMIT");
  if (ok || sqlite3_get_autocommit(db_) != 0) release_writer_lock();
  return ok;
}

bool Connection::rollback() {
  bool ok = execute("ROLLBACK");
  if (sqlite3_get_autocommit(db_) != 0) release_writer_lock();
  return ok;
}

void Connection::release_writer_lock() {
  if (!holds_writer_lock_) return;
  holds_writer_lock_ = false;
  writer_lock_->unlock();
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---------------------------------------------------------------------------
// PooledConnection, WriteTransaction
// ---------------------------------------------------------------------------

PooledConnection::~PooledConnection() {
  if (conn_ && pool_ != nullptr) pool_->release(std::move(conn_));
}

WriteTransaction::WriteTransaction(Connection& conn) : conn_(conn) {
  began_ = conn_.in_transaction() && conn_.execute("SAVEPOINT nested_write");
}

WriteTransaction::~WriteTransaction() {
  if (began_ && !done_) undo();
}

bool WriteTransaction::commit() {
  if (!began_ || done_) return false;
  done_ = true;
  if (conn_.execute("RELEASE nested_write")) return true;
  // The part cannot be kept apart from the job's transaction any more.
  conn_.rollback();
  return false;
}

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
  sqlite3* handle = nullptr;
  // The pool hands a connection to one thread at a time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file_.string().c_str(), &handle, flags, nullptr) != SQLITE_OK) {
    if (handle != nullptr) sqlite3_close_v2(handle);
    return nullptr;
  }
  auto conn = std::make_unique<Connection>(handle);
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

bool Database::open(const std::filesystem::path& file, int pool_size) {
  close();
  std::lock_guard lock(mutex_);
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

std::uint64_t Database::data_version() {
  std::lock_guard lock(watcher_mutex_);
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
      close_watcher();
      return ++data_version_;  // nothing to compare with: every caller misses
    }
    sqlite3_busy_timeout(watcher_, kBusyTimeoutMs);
  }
  std::int64_t version = -1;
  if (sqlite3_step(watcher_stmt_) == SQLITE_ROW) version = sqlite3_column_int64(watcher_stmt_, 0);
  sqlite3_reset(watcher_stmt_);
  if (version < 0 || version != watched_version_) {
    watched_version_ = version;
    ++data_version_;
  }
  return data_version_;
}

void Database::close_watcher() {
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
    if (!batcher_) {
      auto conn = open_connection();
      if (!conn) return WriteOutcome::Failed;
      batcher_ = std::make_shared<WriteBatcher>(std::move(conn));
    }
    batcher = batcher_;
  }
  return batcher->run(job);
}

Database::WriteCounts Database::write_counts() {
  std::shared_ptr<WriteBatcher> batcher;
  {
    std::lock_guard lock(mutex_);
    batcher = batcher_;
  }
  return batcher ? batcher->counts() : WriteCounts{};
}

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
  ++created_;
  auto generation = generation_;
  lock.unlock();
  auto conn = open_connection();
  if (!conn) {
    lock.lock();
    if (generation == generation_) --created_;
    lock.unlock();
    available_.notify_one();
    throw std::runtime_error("cannot open database " + file_.string());
  }
  conn->generation_ = generation;
  return PooledConnection(this, std::move(conn));
}

void Database::release(std::unique_ptr<Connection> conn) {
  if (!conn) return;
  // A transaction left open by a caller must not leak into the next user.
  if (conn->in_transaction()) conn->rollback();
  {
    std::lock_guard lock(mutex_);
    if (conn->generation_ != generation_) return;  // pool was closed meanwhile
    idle_.push_back(std::move(conn));
  }
  available_.notify_one();
}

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

bool insert_record(Connection& conn, const RecordType& type, const Json& typed, std::int64_t id, bool upsert,
                   std::string* error, std::int64_t* new_id) {
  std::string columns;
  std::string marks;
  std::string updates;
  SqlParams params;
  for (const auto& column : type.columns) {
    bool is_id = column.name == "id";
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
  if (got > 0 && got < limit && offset <= std::numeric_limits<std::int64_t>::max() - got) {
    nub = offset + got;
  } else {
    auto count = conn.first_row("SELECT COUNT(*) AS nub FROM (" + sql + ")", params);
    if (!count) return std::nullopt;
    nub = (*count)["nub"].get<std::int64_t>();
  }

  Json result = Json::object();
  result["list"] = std::move(*rows);
  result["page"] = page;
  result["limit"] = limit;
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
