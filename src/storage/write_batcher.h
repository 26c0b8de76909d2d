#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/database.h"
#include "util/worker_threads.h"

namespace orvane {

// Runs write jobs on one thread, all jobs queued at the same moment in one
// transaction, each inside a savepoint of its own. Busy shops pay for one
// commit per batch instead of one per order, and writers never hand the
// write lock from thread to thread. The thread is a WorkerThreads tick: a
// queued job wakes it, and the tick takes every job queued meanwhile.
class WriteBatcher {
 public:
  using Job = std::function<bool(Connection&)>;

  explicit WriteBatcher(std::unique_ptr<Connection> conn);
  ~WriteBatcher();  // runs what is still queued, then stops the thread
  WriteBatcher(const WriteBatcher&) = delete;
  WriteBatcher& operator=(const WriteBatcher&) = delete;

  // Blocks until the job's batch has committed (or failed). The job returns
  // true to keep its changes; it must write through the connection it is
  // given only, and must not wait for other writers. A job may run more than
  // once (undone after meeting another instance's lock): what it reports to
  // its caller it sets afresh on each run.
  WriteOutcome run(const Job& job);

  Database::WriteCounts counts() const;

 private:
  struct Pending;
  void drain();  // batches until nothing is queued
  void run_batch();
  bool take_queued(std::vector<Pending*>& batch);  // false when nothing was queued
  enum class JobRun { Done, Again, Broken };
  // Again: the job met a lock another transaction held and was undone; it
  // runs again first in the next transaction. Broken: the transaction broke.
  JobRun run_job(Pending& pending, bool first_in_transaction);

  std::unique_ptr<Connection> conn_;
  std::mutex mutex_;
  std::deque<Pending*> queue_;
  bool stopping_ = false;
  // The thread running a batch: a write from inside a job joins it.
  std::atomic<std::thread::id> batch_thread_{};
  std::atomic<std::uint64_t> batches_{0};
  std::atomic<std::uint64_t> jobs_{0};
  std::atomic<std::uint64_t> largest_{0};
  std::atomic<std::uint64_t> prepared_{0};
  WorkerThreads thread_;
};

}  // namespace orvane
