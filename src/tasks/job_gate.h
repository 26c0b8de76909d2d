#pragma once
// Instances sharing a PostgreSQL database run each scheduled level once:
// the instance holding the level's advisory lock runs it, and each run first
// claims its wall-clock period in job_period, so a leader taking over after
// a crash never runs a level twice in one period.
#include <cstdint>
#include <mutex>

#include "tasks/scheduler.h"

namespace orvane {

class Database;
class InstanceLocks;

// The wall-clock period of a level holding now: minutes, hours or days
// since the epoch.
std::int64_t job_period(JobLevel level, std::int64_t now);

class JobGate {
 public:
  JobGate(Database& db, InstanceLocks& locks) : db_(db), locks_(locks) {}
  // Whether this instance runs the scheduled level now: always on SQLite;
  // on PostgreSQL when it holds the level's lock and its claim of the
  // period was the first.
  bool admit(JobLevel level, std::int64_t now);

 private:
  Database& db_;
  InstanceLocks& locks_;
  std::mutex mutex_;
  bool leading_[3] = {false, false, false};  // for the log only
};

}  // namespace orvane
