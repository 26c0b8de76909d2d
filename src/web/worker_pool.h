#pragma once
// Internal to the server: the request workers.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::web_detail {

// Route handlers may block (the database writer, password hashing, outside
// calls): they run here so that reading, static files and writing never wait
// behind them. The queue is bounded: past it a request is refused at once.
class WorkerPool {
 public:
  using Job = std::function<void()>;

  ~WorkerPool() { stop(); }

  void start(int count);
  // Waiting jobs are dropped; running ones finish first.
  void stop();
  // False when `limit` jobs already wait with no worker free for them, or
  // when the pool stops.
  bool try_submit(Job job, std::size_t limit);

 private:
  void spin_for_work(std::unique_lock<std::mutex>& lock);
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;      // workers that take the next jobs without delay
  std::size_t spinning_ = 0;  // workers looking for a job before they sleep
  std::atomic<std::size_t> queued_{0};
  bool stopping_ = false;
};

}  // namespace orvane::web_detail
