#pragma once
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "storage/connection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvane {

// One SQLite connection. Columns declared BOOLEAN come back as bools.
class SqliteConnection final : public Connection {
 public:
  // Takes ownership of the handle.
  explicit SqliteConnection(sqlite3* handle) : db_(handle) {}
  ~SqliteConnection() override;
  // Writers of one pool queue on this lock instead of in SQLite's busy
  // handler, which sleeps in growing steps and starves busy shops.
  void set_writer_lock(std::recursive_mutex* lock) { writer_lock_ = lock; }

  DatabaseKind kind() const override { return DatabaseKind::Sqlite; }
  std::optional<Json> query(std::string_view sql, const SqlParams& params = {}, int max_rows = 0) override;
  bool execute(std::string_view sql, const SqlParams& params = {}) override;
  bool execute_script(std::string_view sql) override;
  std::int64_t changes() const override;
  std::int64_t last_insert_id() const override;
  std::uint64_t statements_prepared() const override { return prepared_; }
  bool begin_immediate() override;
  bool commit() override;
  bool rollback() override;
  bool in_transaction() const override;
  bool has_table(std::string_view name) override;
  bool has_index(std::string_view name) override;
  std::optional<Json> table_columns(std::string_view table) override;

  sqlite3* handle() const { return db_; }

 private:
  sqlite3_stmt* prepare(std::string_view sql);
  bool bind(sqlite3_stmt* stmt, const SqlParams& params);
  void release_writer_lock();

  sqlite3* db_;
  std::recursive_mutex* writer_lock_ = nullptr;
  bool holds_writer_lock_ = false;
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
};

}  // namespace orvane
