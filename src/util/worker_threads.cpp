/*
 * Runs queued jobs, and optionally one periodic tick, on threads that share a single mutex.
 * Posting puts a job in the queue and wakes a thread through ready_; a thread that takes a job
 * signals room_ for callers blocked on a full queue. Stopping sets a flag that every wait checks,
 * then joins the threads without the lock. The object can be started again once a stop has
 * completed.
 */
#include "util/worker_threads.h"

#include <algorithm>
#include <exception>

#include "util/log.h"

namespace orvane {

WorkerThreads::WorkerThreads(Options options) : options_(std::move(options)) {}

WorkerThreads::~WorkerThreads() { stop(); }

void WorkerThreads::start() {
  std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  // A tick forces a single thread whatever the option says; a count below 1 becomes 1.
  const int count = options_.tick ? 1 : std::max(1, options_.threads);
  idle_ = static_cast<std::size_t>(count);  // free before their threads run
  // New threads block on mutex_ at the top of work() until this method returns.
  for (int i = 0; i < count; ++i) threads_.emplace_back([this, ticks = i == 0 && options_.tick] { work(ticks); });
}

void WorkerThreads::stop() {
  std::vector<std::thread> threads;
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) return;
    stopping_ = true;
    // Taken out so that joining happens without mutex_, which the threads need in order to finish.
    threads.swap(threads_);
    if (!options_.finish_waiting) {
      dropped.swap(jobs_);
      waiting_.store(0, std::memory_order_relaxed);
    }
  }
  ready_.notify_all();
  // Callers blocked in post_waiting() wake up here and return false.
  room_.notify_all();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();  // stopped from one of its own jobs: this thread ends on its own
    else if (thread.joinable())
      thread.join();
  }
  dropped.clear();  // outside the lock: a dropped job may release what waits on it
  std::lock_guard lock(mutex_);
  // Cleared after the joins, so a start() during the stop does nothing.
  running_ = false;
}

// The caller must hold mutex_. With 3 jobs queued and 2 threads idle, 1 job is beyond them: a
// bound of 1 refuses the next job, a bound of 2 takes it.
bool WorkerThreads::has_room(std::size_t max_waiting) const {
  const std::size_t beyond_idle = jobs_.size() > idle_ ? jobs_.size() - idle_ : 0;
  return beyond_idle < max_waiting;
}

bool WorkerThreads::post(Job job) { return post(std::move(job), options_.max_waiting); }

bool WorkerThreads::post(Job job, std::size_t max_waiting) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_ || !has_room(max_waiting)) return false;
    jobs_.push_back(std::move(job));
    waiting_.store(jobs_.size(), std::memory_order_relaxed);
    // A spinning thread checks jobs_ under the lock before it sleeps, so it finds this job without
    // a notification.
    wake = spinning_ == 0;
  }
  if (wake) ready_.notify_one();
  return true;
}

bool WorkerThreads::post_waiting(Job job) {
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return !running_ || stopping_ || has_room(options_.max_waiting); });
    if (!running_ || stopping_) return false;
    jobs_.push_back(std::move(job));
    waiting_.store(jobs_.size(), std::memory_order_relaxed);
  }
  ready_.notify_one();
  return true;
}

void WorkerThreads::wake() {
  {
    std::lock_guard lock(mutex_);
    // The flag remembers a wake that arrives while a tick or job is running.
    woken_ = true;
  }
  ready_.notify_all();
}

bool WorkerThreads::running() const {
  std::lock_guard lock(mutex_);
  return running_ && !stopping_;
}

bool WorkerThreads::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void WorkerThreads::run_guarded(const Job& job) {
  try {
    job();
  } catch (const std::exception& error) {
    log_error(options_.name + "：" + error.what());
  } catch (...) {
    log_error(options_.name + "：未知异常");
  }
}

std::chrono::milliseconds WorkerThreads::run_tick() {
  try {
    return options_.tick();
  } catch (const std::exception& error) {
    log_error(options_.name + "：" + error.what());
  } catch (...) {
    log_error(options_.name + "：未知异常");
  }
  return options_.failed_tick_delay;  // a failing tick is tried again later, not in a loop
}

void WorkerThreads::work(bool ticks) {
  using Clock = std::chrono::steady_clock;
  // Due immediately, so the first tick runs as the thread starts.
  Clock::time_point next_tick = Clock::now();
  std::unique_lock lock(mutex_);
  while (true) {
    if (jobs_.empty() && !stopping_ && options_.spins > 0) {
      ++spinning_;
      lock.unlock();
      // Spins without the lock so that jobs can be posted; the relaxed counter is just a hint, as
      // jobs_ is checked again under the lock.
      for (int i = 0; i < options_.spins && waiting_.load(std::memory_order_relaxed) == 0; ++i)
        std::this_thread::yield();
      lock.lock();
      --spinning_;
    }
    if (ticks) {
      ready_.wait_until(lock, next_tick, [this] { return stopping_ || woken_ || !jobs_.empty(); });
    } else {
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    }
    if (stopping_ && (!options_.finish_waiting || jobs_.empty())) return;
    // A due tick goes first, so a steady stream of jobs cannot hold it back.
    if (ticks && !stopping_ && (woken_ || Clock::now() >= next_tick)) {
      // Cleared before the tick runs, so a wake() during it causes another one.
      woken_ = false;
      --idle_;
      lock.unlock();
      const auto delay = run_tick();
      lock.lock();
      ++idle_;
      // The delay counts from the end of the tick, not from its start.
      next_tick = Clock::now() + delay;
      continue;
    }
    if (jobs_.empty()) continue;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    waiting_.store(jobs_.size(), std::memory_order_relaxed);
    // Lowered together with the queue, under the same lock, so has_room() does not count a busy
    // thread as free.
    --idle_;
    lock.unlock();
    room_.notify_one();
    run_guarded(job);
    job = nullptr;  // what the job holds is released before the thread waits again
    lock.lock();
    ++idle_;
  }
}

}  // namespace orvane
