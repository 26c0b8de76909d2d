#pragma once
#include <filesystem>
#include <mutex>

#include "util/worker_threads.h"

struct sqlite3;

namespace orvane {

// Copies the write-ahead log back into the database file on a thread of its
// own, so writers do not wait for the copy and its disk flushes. Connections
// report their commits through the hook installed by watch(). Under steady
// writes a copy running beside them never reaches the end of the log, and
// the log only starts over once it has: so after the copy beside the writers,
// a short second pass holds them back and catches up. Should the thread
// fall far behind, the committing connection copies the log itself.
class Checkpointer {
 public:
  Checkpointer();
  ~Checkpointer() { stop(); }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // writer_lock: the lock the in-process writers queue on; the checkpoint
  // holds it briefly to catch up with the last few commits.
  void start(const std::filesystem::path& file, std::recursive_mutex* writer_lock);
  void stop();
  // Replaces the connection's own checkpoints after commits with this thread's.
  void watch(sqlite3* connection);

 private:
  static int on_commit(void* self, sqlite3* connection, const char* schema, int log_pages);
  void copy();  // one pass, on the thread

  // Set by start() before the thread runs, used by the thread only.
  std::filesystem::path file_;
  std::recursive_mutex* writer_lock_ = nullptr;
  sqlite3* db_ = nullptr;
  // Held while the thread copies: a restart from the committing connection
  // waits for that copy instead of failing busy beside it. Taken after the
  // writer lock, never before it.
  std::mutex copy_mutex_;
  WorkerThreads thread_;
};

}  // namespace orvane
