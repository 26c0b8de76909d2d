/*
 * Runs SQL on one SQLite connection and turns rows into JSON objects. Each call takes a compiled
 * statement from a least-recently-used cache, binds the parameters, steps it, and resets it on
 * leaving. Writers of the pool take turns through a shared mutex, held for one statement or from
 * begin_immediate to the end of the transaction. Failures are returned as false, null or an empty
 * optional, with the reason in last_error_.
 */
#include "storage/sqlite_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace orvane {

namespace {

// Hot paths repeat a small set of statements; keep them prepared.
constexpr std::size_t kStatementCacheSize = 64;

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Compares a C string with a view, ignoring letter case; a null pointer matches nothing, not even
// an empty view.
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
  // Not owned: the statement belongs to the cache and stays compiled for the next call.
  sqlite3_stmt* stmt;
  ~StatementReset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

// Follows the type of the stored value, not of the column, since SQLite lets them differ. The
// boolean flag affects numbers only: 0 becomes false and other numbers true, while text and NULL
// stay what they are.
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
      // SQLite returns a null pointer for an empty blob, so the length is set to 0 in that case.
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

SqliteConnection::~SqliteConnection() {
  // A connection destroyed in the middle of a transaction must give the lock back, or the other
  // writers would wait forever.
  release_writer_lock();
  for (auto& entry : cache_order_) sqlite3_finalize(entry.second);
  cache_order_.clear();
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

sqlite3_stmt* SqliteConnection::prepare(std::string_view sql) {
  auto found = cache_.find(sql);
  if (found != cache_.end()) {
    // Moves the entry to the front as the most recently used. Splicing keeps list iterators valid,
    // so those stored in cache_ need no update.
    cache_order_.splice(cache_order_.begin(), cache_order_, found->second);
    return found->second->second;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The length is passed because a string_view need not end in a zero byte; tail then points into
  // sql, right behind the first statement.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    last_error_ = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return nullptr;
  }
  // SQLite reports success with no statement for text that holds only spaces or comments.
  if (stmt == nullptr) {
    last_error_ = "empty statement";
    return nullptr;
  }
  // One statement per call: text after the first statement would run unbound.
  std::size_t used = static_cast<std::size_t>(tail - sql.data());
  // "SELECT 1;  " passes, "SELECT 1; SELECT 2" is refused, and so is a comment after the
  // semicolon, because it is not blank.
  if (!is_blank(sql.substr(used))) {
    sqlite3_finalize(stmt);
    last_error_ = "more than one statement";
    return nullptr;
  }
  ++prepared_;
  if (cache_order_.size() >= kStatementCacheSize) {
    auto& oldest = cache_order_.back();
    sqlite3_finalize(oldest.second);
    // The map entry goes before the list node, because its key is read from that node.
    cache_.erase(oldest.first);
    cache_order_.pop_back();
  }
  cache_order_.emplace_front(std::string(sql), stmt);
  cache_[cache_order_.front().first] = cache_order_.begin();
  return stmt;
}

bool SqliteConnection::bind(sqlite3_stmt* stmt, const SqlParams& params) {
  int expected = sqlite3_bind_parameter_count(stmt);
  // SQLite reports the highest parameter number, so a statement using ?1 twice, ?2 and ?3 needs
  // three values, not four.
  if (expected != static_cast<int>(params.size())) {
    last_error_ = "statement expects " + std::to_string(expected) + " parameters, got " +
                  std::to_string(params.size());
    return false;
  }
  for (int i = 0; i < expected; ++i) {
    const Json& v = params[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    // SQLite counts parameters from 1, the vector from 0.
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
        // SQLite integers are signed 64-bit. A value above 9223372036854775807 is bound as a
        // double, which may round it.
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
        // Arrays and objects are stored as their JSON text. SQLITE_TRANSIENT makes SQLite copy it,
        // which is needed because s ends with this block, before the statement runs.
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

// An empty array means that no row matched; an empty optional means that the statement failed. A
// max_rows of 0 or less sets no limit.
std::optional<Json> SqliteConnection::query(std::string_view sql, const SqlParams& params, int max_rows) {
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
    // SQLite has no boolean storage, so the declared type decides. A computed column such as
    // COUNT(*) has none and stays a number.
    boolean[i] = iequals(sqlite3_column_decltype(stmt, i), "BOOLEAN");
    for (int j = 0; j < i && unique_names; ++j) unique_names = names[j] != names[i];
  }
  while (max_rows <= 0 || static_cast<int>(rows.size()) < max_rows) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      last_error_ = sqlite3_errmsg(db_);
      // An error after some rows discards them, so a partial result is never taken for a complete
      // one.
      return std::nullopt;
    }
    Json row = Json::object();
    // Appending straight to the object's storage skips the search for an existing key, which is
    // correct only while the names differ. With two columns named id holding 1 and 2, the other
    // branch leaves id = 2.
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

bool SqliteConnection::execute(std::string_view sql, const SqlParams& params) {
  sqlite3_stmt* stmt = prepare(sql);
  if (stmt == nullptr) return false;
  StatementReset reset{stmt};
  if (!bind(stmt, params)) return false;
  // A write outside a transaction takes the pool's writer lock for its step.
  std::unique_lock<std::recursive_mutex> writing;
  // The lock is needed only if the pool has one, this connection does not hold it yet, no
  // transaction is open and the statement can write. It is declared outside the condition so that
  // it lasts through the stepping below.
  if (writer_lock_ != nullptr && !holds_writer_lock_ && sqlite3_get_autocommit(db_) != 0 &&
      sqlite3_stmt_readonly(stmt) == 0)
    writing = std::unique_lock(*writer_lock_);
  int rc;
  // Rows produced by the statement are passed over; it has finished only when SQLITE_DONE arrives.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    last_error_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool SqliteConnection::execute_script(std::string_view sql) {
  // sqlite3_exec needs text ending in a zero byte. It stops at the first failing statement, and
  // earlier ones stay in effect unless a transaction encloses them. Neither the statement cache
  // nor the writer lock is used here.
  std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before sqlite3_free releases it.
    last_error_ = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return false;
  }
  return true;
}

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }

std::int64_t SqliteConnection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

bool SqliteConnection::begin_immediate() {
  if (writer_lock_ != nullptr && !holds_writer_lock_) {
    // Locked by hand because the lock must outlast this function, until commit or rollback. Those
    // have to run on the same thread, as a mutex may be unlocked only by the thread that locked
    // it.
    writer_lock_->lock();
    holds_writer_lock_ = true;
  }
  if (execute("BEGIN IMMEDIATE")) return true;
  release_writer_lock();
  return false;
}

bool SqliteConnection::commit() {
  bool ok = execute("COMMIT");
  // A COMMIT that fails, for instance with SQLITE_BUSY, can leave the transaction open. The lock
  // then stays with it, so the caller can try again or roll back.
  if (ok || sqlite3_get_autocommit(db_) != 0) release_writer_lock();
  return ok;
}

bool SqliteConnection::rollback() {
  bool ok = execute("ROLLBACK");
  // The state decides, not the result: after some errors SQLite has already rolled back by itself,
  // and ROLLBACK then fails although no transaction is left.
  if (sqlite3_get_autocommit(db_) != 0) release_writer_lock();
  return ok;
}

void SqliteConnection::release_writer_lock() {
  // Makes a second call harmless, which the destructor relies on.
  if (!holds_writer_lock_) return;
  holds_writer_lock_ = false;
  writer_lock_->unlock();
}

// Autocommit is off exactly while a transaction is open.
bool SqliteConnection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool SqliteConnection::has_table(std::string_view name) {
  auto row = first_row("SELECT COUNT(*) AS n FROM sqlite_master WHERE type='table' AND name=?", {std::string(name)});
  // COUNT gives one row even without a match, so a missing row means a failed query; both cases
  // return false.
  return row && (*row)["n"] == 1;
}

bool SqliteConnection::has_index(std::string_view name) {
  auto row = first_row("SELECT COUNT(*) AS n FROM sqlite_master WHERE type='index' AND name=?", {std::string(name)});
  return row && (*row)["n"] == 1;
}

std::optional<Json> SqliteConnection::table_columns(std::string_view table) {
  // The bracket quoting cannot hold a "]"; such a name is no table of ours.
  if (table.find(']') != std::string_view::npos) return std::nullopt;
  return query("SELECT name, type FROM pragma_table_info(?)", {std::string(table)});
}

}  // namespace orvane
