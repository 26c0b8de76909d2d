#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "util/worker_threads.h"

namespace orvane {

// One thread for calls to the outside world (mail, suppliers, downloads), so
// a slow peer never holds an I/O thread, a request worker or the scheduler.
// Tasks run one after another in the order they were posted.
class BackgroundWorker {
 public:
  explicit BackgroundWorker(std::size_t max_queued = 1000);
  BackgroundWorker(const BackgroundWorker&) = delete;
  BackgroundWorker& operator=(const BackgroundWorker&) = delete;

  void start() { thread_.start(); }
  // Lets the running task finish; tasks still queued are dropped.
  void stop() { thread_.stop(); }
  // False when the queue is full or the worker stopped (the task is dropped).
  bool post(std::string name, std::function<void()> task);

 private:
  WorkerThreads thread_;
};

}  // namespace orvane
