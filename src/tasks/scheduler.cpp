#include "tasks/scheduler.h"

#include <chrono>
#include <exception>

#include "util/clock.h"
#include "util/log.h"

namespace orvane {

namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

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

Scheduler::~Scheduler() { stop(); }

void Scheduler::start() {
  std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
}

void Scheduler::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  running_ = false;
}

std::optional<std::vector<std::string>> Scheduler::run_now(JobLevel level) {
  std::future<Lines> done;
  {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) return std::nullopt;
    pending_.push_back({level, {}});
    done = pending_.back().done.get_future();
  }
  wake_.notify_all();
  return done.get();
}

void Scheduler::tick() {
  const std::int64_t second = uptime_seconds();
  const DueLevels due = due_levels(last_second_, second);
  last_second_ = second;
  JobLog log;
  if (due.minute) run_level_(JobLevel::Minute, log);
  if (due.hour) run_level_(JobLevel::Hour, log);
  if (due.day) run_level_(JobLevel::Day, log);
}

void Scheduler::loop() {
  using namespace std::chrono;
  std::unique_lock lock(mutex_);
  bool first = true;
  while (!stopping_) {
    if (!first) {
      const auto next = steady_clock::time_point(duration_cast<seconds>(steady_clock::now().time_since_epoch()) + 1s);
      wake_.wait_until(lock, next, [this] { return stopping_ || !pending_.empty(); });
      if (stopping_) break;
    }
    first = false;
    if (!pending_.empty()) {
      Pending request = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      JobLog log;
      try {
        run_level_(request.level, log);
      } catch (const std::exception& e) {
        log.error(std::string("定时任务失败：") + e.what());
      }
      request.done.set_value(log.lines());
      lock.lock();
      continue;
    }
    lock.unlock();
    try {
      tick();
    } catch (const std::exception& e) {
      log_error(std::string("定时任务失败：") + e.what());
    }
    lock.lock();
  }
  for (auto& request : pending_) request.done.set_value(std::nullopt);
  pending_.clear();
}

}  // namespace orvane
