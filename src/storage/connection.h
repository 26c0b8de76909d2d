#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane {

// Values bound to the "?" of a statement: null, integers, floats, texts and
// booleans (stored as 0/1).
using SqlParams = std::vector<Json>;

enum class DatabaseKind { Sqlite, Postgres };

// One connection to the shop's database, SQLite or PostgreSQL. Statements
// are written once with "?" placeholders; rows come back as JSON objects
// keyed by column name: integers stay integers, texts texts, boolean
// columns (0/1) become bools.
class Connection {
 public:
  virtual ~Connection() = default;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual DatabaseKind kind() const = 0;

  // One statement per call; rows (at most max_rows when above 0), or nullopt
  // on failure. Prepared statements are kept per connection.
  virtual std::optional<Json> query(std::string_view sql, const SqlParams& params = {}, int max_rows = 0) = 0;
  std::optional<Json> first_row(std::string_view sql, const SqlParams& params = {});
  // True on success, also when no row changed.
  virtual bool execute(std::string_view sql, const SqlParams& params = {}) = 0;
  // Runs several statements without parameters (schema scripts).
  virtual bool execute_script(std::string_view sql) = 0;
  virtual std::int64_t changes() const = 0;  // rows changed by the last insert, update or delete
  virtual std::int64_t last_insert_id() const = 0;
  const std::string& last_error() const { return last_error_; }
  // Statements compiled so far: it stops growing once the cache holds the
  // connection's working set.
  virtual std::uint64_t statements_prepared() const = 0;

  // Transactions. Outside storage/ only the writer opens them (see
  // Database::write): SQLite's write transactions start IMMEDIATE,
  // PostgreSQL's READ COMMITTED.
  virtual bool begin_immediate() = 0;
  virtual bool commit() = 0;
  virtual bool rollback() = 0;
  virtual bool in_transaction() const = 0;
  // A statement failed inside the transaction and the database refuses the
  // rest until a rollback (PostgreSQL); SQLite never is in this state.
  virtual bool transaction_failed() const { return false; }
  // Whether a statement failed since the last call because another
  // transaction held what it needed (a lock wait timed out, a deadlock, a
  // serialization failure), and clears it: the work may succeed run again.
  // SQLite's single writer never meets one.
  virtual bool take_conflict() { return false; }

  // The catalogue: whether a table or index exists, a table's columns as
  // {"name","type"} rows (the declared type; nullopt on failure).
  virtual bool has_table(std::string_view name) = 0;
  virtual bool has_index(std::string_view name) = 0;
  virtual std::optional<Json> table_columns(std::string_view table) = 0;

 protected:
  std::string last_error_;

 private:
  friend class Database;
  std::uint64_t generation_ = 0;  // pool generation the connection belongs to
};

}  // namespace orvane
