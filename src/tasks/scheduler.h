#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/worker_threads.h"

namespace orvane {

enum class JobLevel { Minute, Hour, Day };

struct DueLevels {
  bool minute = false;
  bool hour = false;
  bool day = false;
};

// Levels are keyed to the system uptime in whole seconds: a level is due when
// the tick's second is a multiple of its period. previous is the second the
// last tick handled (-1 before the first); a level whose boundary fell in
// seconds that late ticks skipped is still run, once.
DueLevels due_levels(std::int64_t previous, std::int64_t second);
// Seconds since the operating system started.
std::int64_t uptime_seconds();
// "minute", "hour", "day".
std::optional<JobLevel> parse_job_level(std::string_view name);

// "分钟级任务", "小时级任务", "每日级任务".
const char* level_name(JobLevel level);

// Where a job's log lines go: the server logs, and the lines are kept so a
// console run can show them.
class JobLog {
 public:
  void info(const std::string& line);
  void error(const std::string& line);
  // Keeps a line that was already written to a log.
  void keep(const std::string& line);
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// The one thread that ticks every second and runs the due levels; it only
// schedules: the levels themselves are the runner's. Levels asked for from the
// console run on the same thread, so no two levels ever run at once.
class Scheduler {
 public:
  using LevelRunner = std::function<void(JobLevel, JobLog&)>;
  // run_scheduled, when given, runs the levels the ticks find due (it may
  // leave work to another instance); console runs always take run_level.
  explicit Scheduler(LevelRunner run_level, LevelRunner run_scheduled = {});
  // Starts the thread (its first tick runs at once).
  void start() { thread_.start(); }
  // Waits for a running level; levels still queued are dropped.
  void stop() { thread_.stop(); }
  // Runs one level on the scheduler thread and returns its log lines;
  // nullopt when the scheduler is not running.
  std::optional<std::vector<std::string>> run_now(JobLevel level);

 private:
  // Runs the due levels; the time until the next whole second.
  std::chrono::milliseconds tick();

  LevelRunner run_level_;
  LevelRunner run_scheduled_;
  std::int64_t last_second_ = -1;  // touched only by the scheduler thread
  WorkerThreads thread_;
};

}  // namespace orvane
