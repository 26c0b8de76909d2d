#include "storage/write_batcher.h"

#include <chrono>

#include "util/log.h"

namespace orvane {

namespace {

// Jobs per transaction at most: more would only hold back the first replies.
constexpr std::size_t kMaxBatch = 64;

}  // namespace

// The waiting caller sleeps on a condition variable: a semaphore's wait
// spins first, which steals the writer's core on small machines.
struct WriteBatcher::Pending {
  const Job* job = nullptr;
  WriteOutcome outcome = WriteOutcome::Failed;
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

bool WriteBatcher::run_job(Pending& pending) {
  if (!conn_->execute("SAVEPOINT batch_job")) return false;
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
    return false;
  }
  // PostgreSQL refuses the rest of a transaction after a failed statement:
  // what such a job did is undone, whatever it answered.
  if (keep && conn_->transaction_failed()) {
    log_error("写入任务的语句失败，已撤销：" + conn_->last_error());
    keep = false;
  }
  // A savepoint that cannot be undone or released leaves the job's changes
  // mixed into the batch: the whole batch goes.
  if (!keep && !conn_->execute("ROLLBACK TO batch_job")) {
    log_error("写入任务无法撤销：" + conn_->last_error());
    return false;
  }
  if (!conn_->execute("RELEASE batch_job")) {
    log_error("写入任务无法结束：" + conn_->last_error());
    return false;
  }
  pending.outcome = keep ? WriteOutcome::Committed : WriteOutcome::Undone;
  return true;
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
  while (take_queued(batch) || next < batch.size()) {
    for (; open && next < batch.size(); ++next) open = run_job(*batch[next]);
    if (!open || batch.size() >= kMaxBatch) break;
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
