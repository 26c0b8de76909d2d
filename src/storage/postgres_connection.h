#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/json.h"

struct pg_conn;

namespace orvane {

// Values bound to the "?" of a statement, as for the SQLite connection.
using SqlParams = std::vector<Json>;

// One PostgreSQL connection with the calls the SQLite connection offers.
// Statements are written with "?" and prepared once per connection; rows
// come back as JSON objects keyed by column name, typed by the column's
// type (integers, floats, booleans, texts, null); columns of the domain
// "flag" (0/1) come back as booleans, as columns declared BOOLEAN do in SQLite.
class PgConnection {
 public:
  // Nullptr with the reason in error when the server cannot be reached.
  static std::unique_ptr<PgConnection> open(const std::string& conninfo, std::string* error = nullptr);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  std::optional<Json> query(std::string_view sql, const SqlParams& params = {}, int max_rows = 0);
  std::optional<Json> first_row(std::string_view sql, const SqlParams& params = {});
  // True on success, also when no row changed.
  bool execute(std::string_view sql, const SqlParams& params = {});
  // Several statements without parameters (schema scripts).
  bool execute_script(std::string_view sql);
  std::int64_t changes() const { return changes_; }
  const std::string& last_error() const { return last_error_; }

  // Read committed: a guarded update sees the row as the last commit left it.
  bool begin();
  bool commit();
  bool rollback();
  bool in_transaction() const;

 private:
  explicit PgConnection(pg_conn* conn) : conn_(conn) {}
  // The prepared statement's name, preparing it on first use.
  const std::string* prepared(std::string_view sql);
  bool simple(const char* sql);
  void load_flag_columns();

  pg_conn* conn_;
  std::unordered_map<std::string, std::string> statements_;  // SQL text -> statement name
  std::set<std::pair<unsigned, int>> flag_columns_;  // (table, column number)
  bool flags_loaded_ = false;
  std::int64_t changes_ = 0;
  std::string last_error_;
};

}  // namespace orvane
