#include "web/worker_pool.h"

#include <cstdio>
#include <exception>

namespace orvane::web_detail {

namespace {
// A worker that ran out of jobs looks for the next one a little while
// before it sleeps: under load one comes within microseconds, and taking it
// awake spares a wake-up per request.
constexpr int kSpins = 64;
}  // namespace

void WorkerPool::start(int count) {
  std::lock_guard lock(mutex_);
  stopping_ = false;
  idle_ += static_cast<std::size_t>(count);  // free before their threads run
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
}

void WorkerPool::stop() {
  std::vector<std::thread> threads;
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
    dropped.swap(jobs_);
  }
  ready_.notify_all();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // stop() called from a handler: this worker ends on its own
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

bool WorkerPool::try_submit(Job job, std::size_t limit) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || jobs_.size() >= idle_ + limit) return false;
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    wake = spinning_ == 0;
  }
  if (wake) ready_.notify_one();
  return true;
}

void WorkerPool::spin_for_work(std::unique_lock<std::mutex>& lock) {
  ++spinning_;
  lock.unlock();
  for (int i = 0; i < kSpins && queued_.load(std::memory_order_relaxed) == 0; ++i) std::this_thread::yield();
  lock.lock();
  --spinning_;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (jobs_.empty() && !stopping_) spin_for_work(lock);
    ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    lock.unlock();
    try {
      job();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "orvane web: %s\n", error.what());
    }
    job = nullptr;  // its connection is released before the worker waits again
    lock.lock();
    ++idle_;
  }
}

}  // namespace orvane::web_detail
