// The one worker-thread type: bounded queue, stop with or without the waiting
// jobs, ticks, and jobs that throw or stop their own threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "util/worker_threads.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Holds the single thread of a worker inside a job until released.
struct Gate {
  std::promise<void> entered;
  std::promise<void> open;
  // Initialised from open, so it must stay declared after it.
  std::shared_future<void> opened = open.get_future().share();
  // The job captures this, so the Gate must outlive it. Each Gate serves one run: setting entered
  // a second time would throw.
  WorkerThreads::Job job() {
    return [this] {
      entered.set_value();
      opened.wait();
    };
  }
};

TEST(WorkerThreads, RefusesPastTheBoundAndSurvivesAThrowingJob) {
  WorkerThreads workers({.name = "test", .threads = 1, .max_waiting = 2});
  EXPECT_FALSE(workers.post([] {})) << "not started";
  workers.start();
  Gate gate;
  ASSERT_TRUE(workers.post(gate.job()));
  // Once the gate job has started it no longer waits in the queue, so the bound of 2 applies to
  // the jobs posted next.
  gate.entered.get_future().wait();
  std::atomic<int> ran{0};
  EXPECT_TRUE(workers.post([] { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(workers.post([&] { ++ran; }));
  EXPECT_FALSE(workers.post([&] { ++ran; })) << "two wait already";
  // Two jobs wait, so the default bound of 2 refuses another while a bound of 3 leaves one place.
  // The refused job never counts, which makes the expected total 2.
  EXPECT_TRUE(workers.post([&] { ++ran; }, 3)) << "a larger bound for this call";
  gate.open.set_value();
  // The queue is still over its bound just after the gate opens, so the post is retried until
  // there is room. Checking ran afterwards relies on the single thread taking jobs in posting
  // order.
  std::promise<void> last;
  while (!workers.post([&] { last.set_value(); })) std::this_thread::sleep_for(1ms);
  last.get_future().wait();
  EXPECT_EQ(ran.load(), 2) << "the jobs after the throwing one still ran";
}

TEST(WorkerThreads, StopDropsOrFinishesWaitingJobs) {
  for (bool finish : {false, true}) {
    WorkerThreads workers({.name = "test", .finish_waiting = finish});
    workers.start();
    Gate gate;
    ASSERT_TRUE(workers.post(gate.job()));
    gate.entered.get_future().wait();
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(workers.post([&] { ++ran; }));
    // Stopping happens on a second thread, because this one must stay free to open the gate if
    // stop() waits for the running job.
    std::thread stopper([&] { workers.stop(); });
    // Gives stop() time to begin while the gate is shut. Opened earlier, the gate could let
    // waiting jobs run before the stop, and the count of 0 would not hold.
    std::this_thread::sleep_for(20ms);
    gate.open.set_value();
    stopper.join();
    EXPECT_EQ(ran.load(), finish ? 5 : 0) << "finish_waiting=" << finish;
    EXPECT_FALSE(workers.post([] {})) << "stopped";
  }
}

TEST(WorkerThreads, PostWaitingWaitsForRoom) {
  WorkerThreads workers({.name = "test", .max_waiting = 1});
  workers.start();
  Gate gate;
  ASSERT_TRUE(workers.post(gate.job()));
  gate.entered.get_future().wait();
  // Takes the only waiting place, so the next post has to wait.
  ASSERT_TRUE(workers.post([] {}));
  std::promise<void> done;
  auto posted = std::async(std::launch::async, [&] { return workers.post_waiting([&] { done.set_value(); }); });
  EXPECT_EQ(posted.wait_for(50ms), std::future_status::timeout) << "no room while the queue is full";
  gate.open.set_value();
  EXPECT_TRUE(posted.get());
  done.get_future().wait();
}

TEST(WorkerThreads, TicksAtStartOnWakeAndAfterItsDelay) {
  std::atomic<int> ticks{0};
  WorkerThreads workers({.name = "test", .tick = [&] {
                           ++ticks;
                           // The tick returns the delay until the next one: an hour after the
                           // first, 20 ms after later ones.
                           return std::chrono::milliseconds(ticks.load() == 1 ? 3600000 : 20);
                         }});
  workers.start();
  auto wait_for = [&](int count) {
    // Gives up after 5000 sleeps of 1 ms and returns the count reached, so a missing tick fails
    // the expectation instead of hanging.
    for (int i = 0; i < 5000 && ticks.load() < count; ++i) std::this_thread::sleep_for(1ms);
    return ticks.load();
  };
  EXPECT_EQ(wait_for(1), 1) << "a tick at start";
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks.load(), 1) << "the next one waits for its hour";
  // With an hour still to go, a prompt second tick can only come from this call.
  workers.wake();
  EXPECT_GE(wait_for(2), 2) << "woken";
  EXPECT_GE(wait_for(4), 4) << "then every 20 ms";
  std::promise<void> job_ran;
  ASSERT_TRUE(workers.post([&] { job_ran.set_value(); }));
  job_ran.get_future().wait();
  workers.stop();
}

TEST(WorkerThreads, AJobMayStopItsOwnThreads) {
  // Outlives the test: the thread that stopped it ends on its own afterwards.
  static WorkerThreads* const workers = new WorkerThreads({.name = "test", .threads = 2});
  workers->start();
  std::promise<void> stopped;
  ASSERT_TRUE(workers->post([&] {
    workers->stop();
    stopped.set_value();
  }));
  // The time limit turns a stop() that waits for its own thread into a failure rather than a hang.
  EXPECT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(workers->running());
}

}  // namespace
}  // namespace orvane
