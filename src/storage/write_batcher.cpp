#include "storage/write_batcher.h"

#include <chrono>

#include "util/log.h"

namespace orvane {

namespace {

// Jobs per transaction at most: more would only hold back the first replies.
constexpr std::size_t kMaxBatch = 64;

// Instances sharing a PostgreSQL database batch their jobs too: a job that
// waits for a row another instance's batch holds, while its own batch holds
// rows that batch wants, would deadlock (found only after a second). A lock
// wait inside a batch therefore gives up soon; the job is undone, the jobs
// before it commit, and it runs again first in the next transaction, where
// it holds nothing else and may wait as long as it takes.
constexpr const char* kBatchLockWait = "SET lock_timeout = '50ms'";
constexpr int kMaxConflicts = 8;  // then the job fails like any other

}  // namespace

// The waiting caller sleeps on a condition variable: a semaphore's wait
// spins first, which steals the writer's core on small machines.
struct WriteBatcher::Pending {
  const Job* job = nullptr;
  WriteOutcome outcome = WriteOutcome::Failed;
  int conflicts = 0;  // times it met another transaction's lock
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;

  void finish() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    cv.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return done; });
  }
};

WriteBatcher::WriteBatcher(std::unique_ptr<Connection> conn)
    : conn_(std::move(conn)),
      thread_(WorkerThreads::Options{.name = "数据库写入",
                                     .tick = [this] {
                                       drain();
                                       return std::chrono::milliseconds(std::chrono::hours(1));
                                     }}) {
  if (conn_->kind() == DatabaseKind::Postgres && !conn_->execute(kBatchLockWait))
    log_error("写入连接设置失败：" + conn_->last_error());
  thread_.start();
}

WriteBatcher::~WriteBatcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  thread_.stop();
  // Jobs queued before the stop still run, here (unless the last owner let
  // go from inside a job: the batch running on this thread ends it).
  if (batch_thread_.load(std::memory_order_relaxed) != std::this_thread::get_id()) drain();
}

WriteOutcome WriteBatcher::run(const Job& job) {
  // A job that writes again from inside a batch joins that batch directly.
  if (batch_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    WriteTransaction nested(*conn_);
    if (!nested.ok()) return WriteOutcome::Failed;
    if (!job(*conn_)) return WriteOutcome::Undone;
    return nested.commit() ? WriteOutcome::Committed : WriteOutcome::Failed;
  }
  Pending pending;
  pending.job = &job;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return WriteOutcome::Failed;
    queue_.push_back(&pending);
  }
  thread_.wake();
  pending.wait();
  return pending.outcome;
}

void WriteBatcher::drain() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
    }
    run_batch();
  }
}

bool WriteBatcher::take_queued(std::vector<Pending*>& batch) {
  std::lock_guard lock(mutex_);
  const std::size_t before = batch.size();
  while (!queue_.empty() && batch.size() < kMaxBatch) {
    batch.push_back(queue_.front());
    queue_.pop_front();
  }
  return batch.size() > before;
}

WriteBatcher::JobRun WriteBatcher::run_job(Pending& pending, bool first_in_transaction) {
  // A job run again after a conflict holds nothing else when it comes first.
  const bool patient = first_in_transaction && pending.conflicts > 0;
  if (patient && !conn_->execute("SET LOCAL lock_timeout = 0")) return JobRun::Broken;
  if (!conn_->execute("SAVEPOINT batch_job")) return JobRun::Broken;
  conn_->take_conflict();
  bool keep = false;
  // Whatever a job throws, the writer thread lives on and the job is undone.
  try {
    keep = (*pending.job)(*conn_);
  } catch (const std::exception& error) {
    log_error(std::string("写入任务异常：") + error.what());
  } catch (...) {
    log_error("写入任务异常：未知异常");
  }
  if (!conn_->in_transaction()) {
    // The job ended the shared transaction itself; nothing of the batch is
    // certain any more.
    log_error("写入任务结束了共享事务");
    return JobRun::Broken;
  }
  const bool conflict = conn_->take_conflict() && ++pending.conflicts <= kMaxConflicts;
  // PostgreSQL refuses the rest of a transaction after a failed statement:
  // what such a job did is undone, whatever it answered.
  if (keep && conn_->transaction_failed()) {
    if (!conflict) log_error("写入任务的语句失败，已撤销：" + conn_->last_error());
    keep = false;
  }
  // A savepoint that cannot be undone or released leaves the job's changes
  // mixed into the batch: the whole batch goes.
  if ((!keep || conflict) && !conn_->execute("ROLLBACK TO batch_job")) {
    log_error("写入任务无法撤销：" + conn_->last_error());
    return JobRun::Broken;
  }
  if (!conn_->execute("RELEASE batch_job")) {
    log_error("写入任务无法结束：" + conn_->last_error());
    return JobRun::Broken;
  }
  if (patient && !conn_->execute("SET LOCAL lock_timeout TO DEFAULT")) return JobRun::Broken;
  if (conflict) return JobRun::Again;
  pending.outcome = keep ? WriteOutcome::Committed : WriteOutcome::Undone;
  return JobRun::Done;
}

void WriteBatcher::run_batch() {
  batch_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  std::vector<Pending*> batch;
  batch.reserve(kMaxBatch);
  bool open = conn_->begin_immediate();
  if (!open) log_error("写入事务无法开始：" + conn_->last_error());
  // Jobs that arrive while the transaction is open join it: the commit, the
  // dearest step, is shared by as many orders as came in meanwhile.
  std::size_t next = 0;
  bool again = false;
  while (take_queued(batch) || next < batch.size()) {
    for (; open && next < batch.size(); ++next) {
      const JobRun run = run_job(*batch[next], next == 0);
      open = run != JobRun::Broken;
      again = run == JobRun::Again;
      if (again) break;
    }
    if (!open || again || batch.size() >= kMaxBatch) break;
  }
  if (open && again) {
    // The jobs from the one that met the lock on wait for the next transaction.
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.begin(), batch.begin() + static_cast<std::ptrdiff_t>(next), batch.end());
    batch.resize(next);
  }
  // The other instances on the same PostgreSQL database drop what they
  // derived from the data when this commit's notice reaches them.
  if (open && conn_->kind() == DatabaseKind::Postgres &&
      !conn_->execute("SELECT pg_notify(?, '')", {Database::kChangeChannel})) {
    log_error("写入事务通知失败：" + conn_->last_error());
    open = false;
  }
  if (open && !conn_->commit()) {
    log_error("写入事务提交失败：" + conn_->last_error());
    open = false;
  }
  if (!open) {
    if (conn_->in_transaction()) conn_->rollback();
    for (Pending* pending : batch) pending->outcome = WriteOutcome::Failed;
  }
  prepared_.store(conn_->statements_prepared(), std::memory_order_relaxed);
  if (open) {
    batches_.fetch_add(1, std::memory_order_relaxed);
    jobs_.fetch_add(batch.size(), std::memory_order_relaxed);
    if (batch.size() > largest_.load(std::memory_order_relaxed))
      largest_.store(batch.size(), std::memory_order_relaxed);
  }
  batch_thread_.store(std::thread::id(), std::memory_order_relaxed);
  for (Pending* pending : batch) pending->finish();
}

Database::WriteCounts WriteBatcher::counts() const {
  return {batches_.load(std::memory_order_relaxed), jobs_.load(std::memory_order_relaxed),
          largest_.load(std::memory_order_relaxed), prepared_.load(std::memory_order_relaxed)};
}

}  // namespace orvane
