#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvane {

// One thread for calls to the outside world (mail, suppliers, downloads), so
// a slow peer never holds an I/O thread, a request worker or the scheduler.
// Tasks run one after another in the order they were posted.
class BackgroundWorker {
 public:
  explicit BackgroundWorker(std::size_t max_queued = 1000) : max_queued_(max_queued) {}
  ~BackgroundWorker();
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  void start();
  // Lets the running task finish; tasks still queued are dropped.
  void stop();
  // False when the queue is full or the worker stopped (the task is dropped).
  bool post(std::string name, std::function<void()> task);

 private:
  struct Task {
    std::string name;
    std::function<void()> run;
  };
  void loop();

  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvane
