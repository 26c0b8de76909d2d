#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane {

// A few threads working off one queue of jobs, the one shape every long-lived
// thread of the program takes: started, stopped and joined the same way, a
// bounded queue, and no exception escaping a job (each is caught and logged
// under the threads' name, and the thread goes on).
class WorkerThreads {
 public:
  using Job = std::function<void()>;
  // Periodic work of a single thread: runs when the thread starts, whenever
  // wake() is called, and when the delay it returned has passed.
  using Tick = std::function<std::chrono::milliseconds()>;

  struct Options {
    std::string name;  // in log lines
    int threads = 1;
    // Jobs that may wait beyond the threads free to take them at once.
    std::size_t max_waiting = std::numeric_limits<std::size_t>::max();
    // At stop: run the jobs still waiting (true) or drop them (false).
    bool finish_waiting = false;
    // A thread out of jobs looks this many times for the next before it
    // sleeps: under load one comes within microseconds, and taking it awake
    // spares a wake-up per job.
    int spins = 0;
    Tick tick{};  // only with one thread
    // The delay after a tick that threw.
    std::chrono::milliseconds failed_tick_delay = std::chrono::seconds(1);
  };

  explicit WorkerThreads(Options options);
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  void start();
  // Running jobs finish first. Called from one of the threads, that thread
  // is left to end on its own.
  void stop();

  // False when the threads are stopped or past max_waiting (the job is dropped).
  bool post(Job job);
  // The same with another bound for this call.
  bool post(Job job, std::size_t max_waiting);
  // Waits for room instead of refusing; false only when stopped.
  bool post_waiting(Job job);
  // Runs the tick now (after the running job).
  void wake();

  bool running() const;
  bool stopping() const;

 private:
  void work(bool ticks);
  void run_guarded(const Job& job);
  std::chrono::milliseconds run_tick();
  bool has_room(std::size_t max_waiting) const;

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;      // threads that take the next jobs without delay
  std::size_t spinning_ = 0;  // threads looking for a job before they sleep
  std::atomic<std::size_t> waiting_{0};
  bool running_ = false;
  bool stopping_ = false;
  bool woken_ = false;
};

}  // namespace orvane
