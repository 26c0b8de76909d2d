// The worker for outside calls: order, isolation of failures, bounded queue.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "util/background_worker.h"

namespace orvane {
namespace {

// A task that throws stands between two that record a number, so the list shows both the order and
// that the worker went on.
TEST(BackgroundWorker, RunsTasksInOrderAndSurvivesAFailingOne) {
  BackgroundWorker worker;
  worker.start();
  std::mutex mutex;
  std::vector<int> ran;
  std::promise<void> done;
  ASSERT_TRUE(worker.post("first", [&] {
    std::lock_guard lock(mutex);
    ran.push_back(1);
  }));
  ASSERT_TRUE(worker.post("failing", [] { throw std::runtime_error("peer gone"); }));
  ASSERT_TRUE(worker.post("last", [&] {
    {
      // The inner block frees the mutex before the promise is set, so the woken test thread need
      // not wait for it.
      std::lock_guard lock(mutex);
      ran.push_back(3);
    }
    done.set_value();
  }));
  done.get_future().wait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST(BackgroundWorker, RefusesPastItsQueueAndAfterStop) {
  // Room for one waiting task, so a single queued task fills the queue.
  BackgroundWorker worker(1);
  EXPECT_FALSE(worker.post("before start", [] {})) << "nothing runs a task posted to a stopped worker";
  worker.start();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> busy;
  ASSERT_TRUE(worker.post("blocking", [&] {
    busy.set_value();
    released.wait();
  }));
  busy.get_future().wait();  // the blocking task left the queue
  EXPECT_TRUE(worker.post("queued", [] {}));
  EXPECT_FALSE(worker.post("one too many", [] {}));
  // The blocking task must be let go before stop(), or a stop that waits for the running task
  // would not return.
  release.set_value();
  worker.stop();
  EXPECT_FALSE(worker.post("after stop", [] {}));
}

}  // namespace
}  // namespace orvane
