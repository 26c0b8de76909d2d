// The scheduler thread: console levels run on it one at a time, a failing
// level is shown and logged, and nothing runs once it stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tasks/job_gate.h"
#include "tasks/scheduler.h"

namespace orvane {
namespace {

using Lines = std::vector<std::string>;

TEST(Scheduler, ConsoleLevelsRunOnItsThreadOneAtATime) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  Scheduler scheduler([&](JobLevel level, JobLog& log) {
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    if (running.fetch_add(1) != 0) ++overlaps;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    running.fetch_sub(1);
    log.keep(level_name(level));
  });
  EXPECT_EQ(scheduler.run_now(JobLevel::Minute), std::nullopt) << "not started";
  scheduler.start();
  std::vector<std::future<std::optional<Lines>>> asked;
  for (int i = 0; i < 6; ++i)
    asked.push_back(std::async(std::launch::async, [&scheduler] { return scheduler.run_now(JobLevel::Day); }));
  for (auto& lines : asked) EXPECT_EQ(lines.get(), Lines{"每日级任务"});
  scheduler.stop();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(scheduler.run_now(JobLevel::Day), std::nullopt) << "stopped";
}

TEST(Scheduler, AFailingLevelIsShownAndTheNextStillRuns) {
  Scheduler scheduler([](JobLevel level, JobLog& log) {
    log.keep("started");
    if (level == JobLevel::Hour) throw std::runtime_error("disk full");
    log.keep("done");
  });
  scheduler.start();
  EXPECT_EQ(scheduler.run_now(JobLevel::Hour), (Lines{"started", "定时任务失败：disk full"}));
  EXPECT_EQ(scheduler.run_now(JobLevel::Minute), (Lines{"started", "done"}));
}

// Ticks may leave a level to another instance; a console run never does.
TEST(Scheduler, ConsoleRunsTakeTheFullRunnerEvenBesideAScheduledOne) {
  Scheduler scheduler([](JobLevel, JobLog& log) { log.keep("full"); },
                      [](JobLevel, JobLog& log) { log.keep("this instance's part only"); });
  scheduler.start();
  EXPECT_EQ(scheduler.run_now(JobLevel::Minute), Lines{"full"});
  EXPECT_EQ(scheduler.run_now(JobLevel::Day), Lines{"full"});
}

// A level's period is its wall-clock minute, hour or day: a takeover in the
// same period finds it claimed.
TEST(JobPeriod, CountsWholePeriodsSinceTheEpoch) {
  struct Case {
    JobLevel level;
    std::int64_t now;
    std::int64_t period;
  };
  for (const Case& c : {Case{JobLevel::Minute, 0, 0}, Case{JobLevel::Minute, 59, 0}, Case{JobLevel::Minute, 60, 1},
                        Case{JobLevel::Hour, 3599, 0}, Case{JobLevel::Hour, 7200, 2},
                        Case{JobLevel::Day, 1700000000, 19675}, Case{JobLevel::Day, 86400 * 3 - 1, 2}}) {
    EXPECT_EQ(job_period(c.level, c.now), c.period) << level_name(c.level) << " " << c.now;
  }
}

}  // namespace
}  // namespace orvane
