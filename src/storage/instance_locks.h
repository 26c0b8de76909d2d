#pragma once
// Instances of the program sharing one PostgreSQL database tell each other
// apart by session advisory locks on a connection each keeps open for
// itself: a lock lives exactly as long as its holder's connection, so an
// instance that stops or crashes frees its locks without anyone cleaning up.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace orvane {

class Connection;
class Database;

class InstanceLocks {
 public:
  explicit InstanceLocks(Database& db) : db_(db) {}
  ~InstanceLocks();
  InstanceLocks(const InstanceLocks&) = delete;
  InstanceLocks& operator=(const InstanceLocks&) = delete;

  // On PostgreSQL: opens the connection and takes this instance's own lock.
  // False on SQLite (one process per data file: nothing to share) and when
  // the server cannot be reached.
  bool start();
  // This instance's number, locked while it runs; 0 on SQLite.
  std::int64_t id() const { return id_; }
  // Takes the shared lock numbered key, or keeps it; false when another
  // instance holds it or no connection can be had. A connection found
  // broken is opened again (its locks were lost with it).
  bool hold(std::int32_t key);

  // An SQL condition, PostgreSQL only: true when the instance whose number
  // the column holds is running (its lock is held by some session).
  static std::string running(std::string_view column);

 private:
  bool connect();  // under mutex_
  bool try_lock(std::int32_t space, std::int64_t key);  // under mutex_

  Database& db_;
  std::mutex mutex_;
  std::unique_ptr<Connection> conn_;
  std::int64_t id_ = 0;
  std::set<std::int32_t> held_;
};

}  // namespace orvane
