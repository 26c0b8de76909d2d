/*
 * Once a second, one thread turns the system uptime into the set of due levels and hands them to
 * the scheduled runner, minute first, then hour, then day. Console requests are posted to that
 * same thread, and the caller blocks on a future until the level has run and its log lines come
 * back. The second last handled links one tick to the next, so a late tick can catch up on a
 * boundary it slept through.
 */
#include "tasks/scheduler.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>

#include "util/clock.h"
#include "util/log.h"

namespace orvane {

namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

// Integer division numbers the periods, and a level is due when that number rises. For a period of
// 60, going from 119 to 121 gives 1 and 2, so it is due although 120 was never seen. The first
// tick has no earlier second and needs an exact multiple, so a start in mid-period runs nothing.
bool crossed(std::int64_t previous, std::int64_t second, std::int64_t period) {
  if (previous < 0) return second % period == 0;
  return second > previous && second / period > previous / period;
}

}  // namespace

const char* level_name(JobLevel level) {
  switch (level) {
    case JobLevel::Minute: return "分钟级任务";
    case JobLevel::Hour: return "小时级任务";
    case JobLevel::Day: return "每日级任务";
  }
  return "";
}

void JobLog::info(const std::string& line) {
  log_info(line);
  lines_.push_back(line);
}

void JobLog::error(const std::string& line) {
  log_error(line);
  lines_.push_back(line);
}

void JobLog::keep(const std::string& line) { lines_.push_back(line); }

DueLevels due_levels(std::int64_t previous, std::int64_t second) {
  return {crossed(previous, second, kMinute), crossed(previous, second, kHour), crossed(previous, second, kDay)};
}

std::int64_t uptime_seconds() {
  // steady_clock counts from the system start on the platforms we build for.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::optional<JobLevel> parse_job_level(std::string_view name) {
  if (name == "minute") return JobLevel::Minute;
  if (name == "hour") return JobLevel::Hour;
  if (name == "day") return JobLevel::Day;
  return std::nullopt;
}

Scheduler::Scheduler(LevelRunner run_level, LevelRunner run_scheduled)
    : run_level_(std::move(run_level)),
      run_scheduled_(run_scheduled ? std::move(run_scheduled) : run_level_),
      thread_({.name = "定时任务失败", .threads = 1, .tick = [this] { return tick(); }}) {}

// A level that itself called this would wait for its own thread and never return.
std::optional<std::vector<std::string>> Scheduler::run_now(JobLevel level) {
  auto done = std::make_shared<std::promise<std::vector<std::string>>>();
  std::future<std::vector<std::string>> lines = done->get_future();
  // Only the job holds the promise, so a job dropped at the stop breaks it.
  const bool queued = thread_.post([this, level, done = std::move(done)] {
    JobLog log;
    try {
      run_level_(level, log);
    } catch (const std::exception& e) {
      // The console shows the failure; the thread logs it.
      log.keep(std::string("定时任务失败：") + e.what());
      // Set before the rethrow, so the waiting caller gets the lines logged up to the failure.
      done->set_value(log.lines());
      throw;
    }
    done->set_value(log.lines());
  });
  if (!queued) return std::nullopt;
  try {
    return lines.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // dropped by a stop before it ran
  }
}

std::chrono::milliseconds Scheduler::tick() {
  using namespace std::chrono;
  const std::int64_t second = uptime_seconds();
  const DueLevels due = due_levels(last_second_, second);
  // Stored before the levels run, so one that throws is not repeated by the next tick.
  last_second_ = second;
  JobLog log;
  if (due.minute) run_scheduled_(JobLevel::Minute, log);
  if (due.hour) run_scheduled_(JobLevel::Hour, log);
  if (due.day) run_scheduled_(JobLevel::Day, log);
  const auto now = steady_clock::now().time_since_epoch();
  // The clock is read again after the runs, so their time is taken off the wait: at 100.25 s it is
  // 750 ms.
  return duration_cast<milliseconds>(duration_cast<seconds>(now) + 1s - now);
}

}  // namespace orvane
