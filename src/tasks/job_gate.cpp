/*
 * Answers a due run in two steps: the level's lock settles who leads, then an inserted job_period
 * row settles whether the period is still unclaimed. SQLite skips both. An instance without the
 * lock stops before any write, and a claim that does not commit counts as a no.
 */
#include "tasks/job_gate.h"

#include <string>

#include "storage/database.h"
#include "storage/instance_locks.h"
#include "util/log.h"

namespace orvane {

namespace {

// Claims older than this are no longer needed to tell a repeat.
constexpr std::int64_t kClaimsKeptSeconds = 3 * 86400;

const char* level_key(JobLevel level) {
  switch (level) {
    case JobLevel::Minute: return "minute";
    case JobLevel::Hour: return "hour";
    case JobLevel::Day: return "day";
  }
  return "";
}

}  // namespace

std::int64_t job_period(JobLevel level, std::int64_t now) {
  switch (level) {
    case JobLevel::Minute: return now / 60;
    case JobLevel::Hour: return now / 3600;
    case JobLevel::Day: return now / 86400;
  }
  return now;
}

bool JobGate::admit(JobLevel level, std::int64_t now) {
  if (db_.kind() != DatabaseKind::Postgres) return true;
  const int index = static_cast<int>(level);
  // The level's value also indexes leading_, so it must stay within 0 to 2; the lock numbers are
  // then 1 to 3.
  const bool leading = locks_.hold(1 + index);
  {
    std::lock_guard lock(mutex_);
    if (leading != leading_[index])
      log_info(std::string(leading ? "本实例开始执行" : "本实例不再执行") + level_name(level));
    leading_[index] = leading;
  }
  if (!leading) return false;
  bool first = false;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    if (!conn.execute("INSERT INTO job_period (level, period, instance, time) VALUES (?,?,?,?) ON CONFLICT DO NOTHING",
                      {level_key(level), job_period(level, now), locks_.id(), now}))
      return false;
    // An existing claim leaves zero changed rows. The count is read before the DELETE below, which
    // would replace it.
    first = conn.changes() == 1;
    if (first && level == JobLevel::Day)
      return conn.execute("DELETE FROM job_period WHERE time<?", {now - kClaimsKeptSeconds});
    return true;
  });
  return outcome == WriteOutcome::Committed && first;
}

}  // namespace orvane
