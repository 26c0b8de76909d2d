#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "storage/connection.h"

struct pg_conn;

namespace orvane {

// One PostgreSQL connection. Statements are written with "?" as for SQLite
// and prepared once per connection; rows are typed by the column's type
// (integers, floats, booleans, texts, null); columns of the domain "flag"
// (0/1) come back as booleans, as columns declared BOOLEAN do in SQLite. An
// insert into a table with an identity key reports the new key through
// last_insert_id() without a second round trip.
class PgConnection final : public Connection {
 public:
  // Nullptr with the reason in error when the server cannot be reached.
  static std::unique_ptr<PgConnection> open(const std::string& conninfo, std::string* error = nullptr);
  ~PgConnection() override;

  DatabaseKind kind() const override { return DatabaseKind::Postgres; }
  std::optional<Json> query(std::string_view sql, const SqlParams& params = {}, int max_rows = 0) override;
  bool execute(std::string_view sql, const SqlParams& params = {}) override;
  bool execute_script(std::string_view sql) override;
  std::int64_t changes() const override { return changes_; }
  std::int64_t last_insert_id() const override { return last_insert_id_; }
  std::uint64_t statements_prepared() const override { return statements_.size(); }

  // Read committed: a guarded update sees the row as the last commit left it.
  bool begin_immediate() override;
  bool commit() override;
  bool rollback() override;
  bool in_transaction() const override;
  bool transaction_failed() const override;
  bool take_conflict() override;
  bool has_table(std::string_view name) override;
  bool has_index(std::string_view name) override;
  std::optional<Json> table_columns(std::string_view table) override;

  // Notices: LISTEN on a channel, then the number of notices that arrived
  // since the last call (never blocks; -1 when the connection broke).
  bool listen(std::string_view channel);
  int take_notices();
  // Runs a statement without preparing it (one-off texts: locks, notices).
  bool run_once(const std::string& sql);
  bool broken() const;

 private:
  struct Statement {
    std::string name;
    bool reports_id = false;  // "RETURNING id" was added to an insert
  };
  explicit PgConnection(pg_conn* conn) : conn_(conn) {}
  const Statement* prepared(std::string_view sql);
  bool simple(const char* sql);
  void load_catalogue();

  pg_conn* conn_;
  // Looked up by the text as given, without a copy per call.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, Statement, TextHash, std::equal_to<>> statements_;  // SQL text -> statement
  std::set<std::pair<unsigned, int>> flag_columns_;        // (table, column number)
  std::set<std::string, std::less<>> identity_tables_;     // tables whose "id" the database numbers
  std::unordered_map<std::string, std::string> identity_reset_;  // statement name -> table given its ids
  bool catalogue_loaded_ = false;
  std::int64_t changes_ = 0;
  std::int64_t last_insert_id_ = 0;
  bool conflict_ = false;  // a statement met a lock another transaction held
};

}  // namespace orvane
