#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// The one thread that ticks every second: refreshes current_time and runs the
// due levels. Levels asked for from the console run on the same thread, so no
// two levels ever run at once.
class Scheduler {
 public:
  ~Scheduler();
  // Starts the thread (its first tick runs at once) and adds the console
  // command "jobs".
  void start();
  // Waits for a running level; levels still queued are dropped.
  void stop();
  // Runs one level on the scheduler thread and returns its log lines;
  // nullopt when the scheduler is not running.
  std::optional<std::vector<std::string>> run_now(JobLevel level);

 private:
  using Lines = std::optional<std::vector<std::string>>;
  struct Pending {
    JobLevel level;
    std::promise<Lines> done;
  };
  void loop();
  void tick();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> pending_;
  bool running_ = false;
  bool stopping_ = false;
  bool command_added_ = false;
  std::thread thread_;
  std::int64_t last_second_ = -1;  // touched only by the scheduler thread
};

Scheduler& scheduler();

}  // namespace orvane
