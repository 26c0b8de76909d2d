#pragma once
// The amounts pending code-pay records hold, per channel: a phone report
// names only channel and amount, so no two pending records of one channel may
// share an amount.
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace orvane {

class Database;

// On PostgreSQL (with shared given) the holds are rows of pay_amount_hold,
// one per (channel, amount): the database hands out each amount once, also
// between instances sharing it. Elsewhere they are kept in memory.
class AmountReservations {
 public:
  // probe_range: how many amounts to try upward (WebConf "kelpay_max"),
  // read at every allocation; 10 when not above 0.
  explicit AmountReservations(std::function<std::int64_t()> probe_range, Database* shared = nullptr)
      : probe_range_(std::move(probe_range)), shared_(shared) {}

  // A free amount at or above cents, reserved: cents, cents + 1, … within
  // the probe range; -1 when the channel is busy.
  std::int64_t allocate_unique_amount(const std::string& type, std::int64_t cents);
  // Marks an amount held (a record loaded or put back); false when it was.
  bool reserve(const std::string& type, std::int64_t amount);
  void release(const std::string& type, std::int64_t amount);
  bool reserved(const std::string& type, std::int64_t amount) const;

  // The amounts of the pay rows that have not expired at now, or expired
  // less than grace_seconds ago (their amounts are not given out again yet).
  void load(Database& db, std::int64_t now, std::int64_t grace_seconds = 0);
  // Frees the held amounts no code-pay record backs any more, taken more
  // than a few minutes before now (an instance stopped between taking the
  // amount and saving its record). Only for holds in the database.
  void sweep(std::int64_t now);

 private:
  using Key = std::pair<std::string, std::int64_t>;  // a pair: "ab"+12 and "ab1"+2 stay apart
  bool in_database() const;
  std::function<std::int64_t()> probe_range_;
  Database* shared_;
  mutable std::mutex mutex_;
  std::set<Key> held_;
};

}  // namespace orvane
