#include "storage/instance_locks.h"

#include <random>

#include "storage/database.h"
#include "storage/postgres_connection.h"
#include "util/log.h"

namespace orvane {

namespace {

// The first key of the two-key advisory locks: one space for the instances'
// own locks, one for the locks they share.
constexpr std::int32_t kInstanceSpace = 0x4F5201;
constexpr std::int32_t kSharedSpace = 0x4F5202;

}  // namespace

InstanceLocks::~InstanceLocks() = default;

bool InstanceLocks::start() {
  if (db_.kind() != DatabaseKind::Postgres) return false;
  std::lock_guard lock(mutex_);
  return connect();
}

bool InstanceLocks::try_lock(std::int32_t space, std::int64_t key) {
  auto row = conn_->first_row("SELECT pg_try_advisory_lock(" + std::to_string(space) + ", " + std::to_string(key) +
                              ") AS got");
  return row && (*row)["got"] == true;
}

bool InstanceLocks::connect() {
  held_.clear();
  conn_ = db_.open_dedicated();
  if (!conn_) return false;
  if (id_ > 0 && try_lock(kInstanceSpace, id_)) return true;
  // A number no running instance holds; objid in pg_locks is unsigned, so positive.
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::int64_t> numbers(1, 0x7FFFFFFF);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::int64_t id = numbers(random);
    if (try_lock(kInstanceSpace, id)) {
      id_ = id;
      return true;
    }
  }
  log_error("实例锁获取失败");
  conn_.reset();
  return false;
}

bool InstanceLocks::hold(std::int32_t key) {
  if (db_.kind() != DatabaseKind::Postgres) return false;
  std::lock_guard lock(mutex_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!conn_ && !connect()) return false;
    auto* pg = static_cast<PgConnection*>(conn_.get());
    // Held already: only the connection needs to be alive still.
    if (held_.count(key) > 0 && pg->first_row("SELECT 1 AS alive")) return true;
    if (!pg->broken() && held_.count(key) == 0) {
      if (try_lock(kSharedSpace, key)) {
        held_.insert(key);
        return true;
      }
      if (!pg->broken()) return false;  // another instance holds it
    }
    conn_.reset();  // broken: its locks are gone; open a fresh one once
  }
  return false;
}

std::string InstanceLocks::running(std::string_view column) {
  return "EXISTS (SELECT 1 FROM pg_locks WHERE locktype='advisory' AND granted AND classid=" +
         std::to_string(kInstanceSpace) + " AND objsubid=2 AND objid::bigint=" + std::string(column) +
         " AND database=(SELECT oid FROM pg_database WHERE datname=current_database()))";
}

}  // namespace orvane
