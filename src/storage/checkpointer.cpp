#include "storage/checkpointer.h"

#include <sqlite3.h>

#include <chrono>

#include "util/log.h"

namespace orvane {

namespace {

// SQLite's own threshold for its automatic checkpoints.
constexpr int kCheckpointPages = 1000;
// Past this the copying thread has fallen far behind (a starved machine):
// the committing connection copies the whole log itself and has it started
// over, so it stays bounded.
constexpr int kWriterCopiesPages = 8 * kCheckpointPages;
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

// The thread copies when a commit wakes it; its timer only keeps it idle.
Checkpointer::Checkpointer()
    : thread_(WorkerThreads::Options{.name = "数据库检查点", .tick = [this] {
                                       copy();
                                       return std::chrono::milliseconds(std::chrono::hours(1));
                                     }}) {}

void Checkpointer::start(const std::filesystem::path& file, std::recursive_mutex* writer_lock) {
  stop();
  file_ = file;
  writer_lock_ = writer_lock;
  thread_.start();
}

void Checkpointer::stop() {
  thread_.stop();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Checkpointer::watch(sqlite3* connection) { sqlite3_wal_hook(connection, &Checkpointer::on_commit, this); }

int Checkpointer::on_commit(void* self, sqlite3* connection, const char* schema, int log_pages) {
  if (log_pages < kCheckpointPages) return SQLITE_OK;
  auto* checkpointer = static_cast<Checkpointer*>(self);
  if (log_pages >= kWriterCopiesPages) {
    // Restart: waits for the copying thread's pass and (busy timeout) for
    // readers, so the next commit starts the log over. A second checkpoint
    // running beside it would make it fail busy at once.
    std::lock_guard copying(checkpointer->copy_mutex_);
    sqlite3_wal_checkpoint_v2(connection, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    return SQLITE_OK;
  }
  checkpointer->thread_.wake();
  return SQLITE_OK;
}

void Checkpointer::copy() {
  if (db_ == nullptr) {
    if (sqlite3_open_v2(file_.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      log_error("数据库检查点连接失败：" + std::string(db_ ? sqlite3_errmsg(db_) : "out of memory"));
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // A connection learns that the file is in WAL mode on its first read.
    sqlite3_exec(db_, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  // Passive: copies what no reader still needs and never blocks a writer.
  int log_pages = 0;
  int copied = 0;
  {
    std::lock_guard copying(copy_mutex_);
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_pages, &copied) != SQLITE_OK) return;
  }
  if (copied < log_pages && writer_lock_ != nullptr) {
    std::lock_guard hold(*writer_lock_);
    std::lock_guard copying(copy_mutex_);
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_pages, &copied);
  }
}

}  // namespace orvane
