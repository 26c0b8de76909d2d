#include "storage/checkpointer.h"

#include <sqlite3.h>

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

void Checkpointer::start(const std::filesystem::path& file, std::recursive_mutex* writer_lock) {
  stop();
  std::lock_guard lock(mutex_);
  stopping_ = false;
  due_ = false;
  thread_ = std::thread([this, file, writer_lock] { loop(file, writer_lock); });
}

void Checkpointer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Checkpointer::watch(sqlite3* connection) { sqlite3_wal_hook(connection, &Checkpointer::on_commit, this); }

int Checkpointer::on_commit(void* self, sqlite3* connection, const char* schema, int log_pages) {
  if (log_pages < kCheckpointPages) return SQLITE_OK;
  if (log_pages >= kWriterCopiesPages) {
    // Restart: waits for the copying thread's pass and (busy timeout) for
    // readers, so the next commit starts the log over. A second checkpoint
    // running beside it would make it fail busy at once.
    auto* checkpointer = static_cast<Checkpointer*>(self);
    std::lock_guard copying(checkpointer->copy_mutex_);
    sqlite3_wal_checkpoint_v2(connection, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    return SQLITE_OK;
  }
  auto* checkpointer = static_cast<Checkpointer*>(self);
  {
    std::lock_guard lock(checkpointer->mutex_);
    checkpointer->due_ = true;
  }
  checkpointer->wake_.notify_one();
  return SQLITE_OK;
}

void Checkpointer::loop(std::filesystem::path file, std::recursive_mutex* writer_lock) {
  sqlite3* db = nullptr;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || due_; });
      if (stopping_) break;
      due_ = false;
    }
    if (db == nullptr) {
      if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK) {
        log_error("数据库检查点连接失败：" + std::string(db ? sqlite3_errmsg(db) : "out of memory"));
        sqlite3_close_v2(db);
        db = nullptr;
        continue;
      }
      sqlite3_busy_timeout(db, kBusyTimeoutMs);
      // A connection learns that the file is in WAL mode on its first read.
      sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    // Passive: copies what no reader still needs and never blocks a writer.
    int log_pages = 0;
    int copied = 0;
    {
      std::lock_guard copying(copy_mutex_);
      if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_pages, &copied) != SQLITE_OK)
        continue;
    }
    if (copied < log_pages && writer_lock != nullptr) {
      std::lock_guard hold(*writer_lock);
      std::lock_guard copying(copy_mutex_);
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_pages, &copied);
    }
  }
  if (db != nullptr) sqlite3_close_v2(db);
}

}  // namespace orvane
