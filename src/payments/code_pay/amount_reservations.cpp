/*
 * Hands out pay amounts so that one channel never has the same amount taken twice at once. With a
 * shared PostgreSQL database the holds are table rows and the insert's conflict rule decides who
 * wins; otherwise they sit in a set guarded by a mutex. Callers take an amount by allocating or
 * reserving it, and release it once its record is gone. Loading rebuilds the holds from the pay
 * rows, and sweeping removes database holds that have no record.
 */
#include "payments/code_pay/amount_reservations.h"

#include "storage/database.h"
#include "storage/records.h"
#include "util/clock.h"

namespace orvane {

namespace {

// A hold younger than this may belong to a record still being saved, or to
// one consumed and about to be put back after a failed call-back.
constexpr std::int64_t kUnbackedHoldSeconds = 300;

// Inside a write job: true when this call took the amount.
bool take_hold(Connection& conn, const std::string& type, std::int64_t amount, std::int64_t now) {
  // On a conflict nothing is inserted and changes() is 0, so of two callers racing for one amount
  // just one gets true.
  return conn.execute("INSERT INTO pay_amount_hold (type, amount, time) VALUES (?,?,?) ON CONFLICT DO NOTHING",
                      {type, amount, now}) &&
         conn.changes() == 1;
}

}  // namespace

bool AmountReservations::in_database() const {
  return shared_ != nullptr && shared_->kind() == DatabaseKind::Postgres;
}

// Tries one cent more at each step: with 1000 and 1001 held and a range of 10, a price of 1000
// gets 1002; with 1000 to 1009 all held it gets -1.
std::int64_t AmountReservations::allocate_unique_amount(const std::string& type, std::int64_t cents) {
  if (cents <= 0) return -1;
  std::int64_t range = probe_range_ ? probe_range_() : 0;
  if (range <= 0) range = 10;
  // Upward only: an amount below the price would sell below the price.
  if (in_database()) {
    std::int64_t taken = -1;
    const std::int64_t now = current_time();
    const WriteOutcome outcome = shared_->write([&](Connection& conn) {
      taken = -1;
      for (std::int64_t step = 0; step < range; ++step)
        if (take_hold(conn, type, cents + step, now)) {
          taken = cents + step;
          break;
        }
      return taken > 0;
    });
    // An amount counts as taken only once its row is committed; otherwise the caller gets -1.
    return outcome == WriteOutcome::Committed ? taken : -1;
  }
  std::lock_guard lock(mutex_);
  for (std::int64_t step = 0; step < range; ++step) {
    if (held_.emplace(type, cents + step).second) return cents + step;
  }
  return -1;
}

bool AmountReservations::reserve(const std::string& type, std::int64_t amount) {
  if (in_database()) {
    bool taken = false;
    const std::int64_t now = current_time();
    const WriteOutcome outcome = shared_->write([&](Connection& conn) {
      taken = take_hold(conn, type, amount, now);
      return taken;
    });
    return outcome == WriteOutcome::Committed && taken;
  }
  std::lock_guard lock(mutex_);
  return held_.emplace(type, amount).second;
}

void AmountReservations::release(const std::string& type, std::int64_t amount) {
  if (in_database()) {
    shared_->write([&](Connection& conn) {
      return conn.execute("DELETE FROM pay_amount_hold WHERE type=? AND amount=?", {type, amount});
    });
    return;
  }
  std::lock_guard lock(mutex_);
  held_.erase(Key{type, amount});
}

bool AmountReservations::reserved(const std::string& type, std::int64_t amount) const {
  if (in_database())
    return shared_->first_row("SELECT 1 AS held FROM pay_amount_hold WHERE type=? AND amount=?", {type, amount})
        .has_value();
  std::lock_guard lock(mutex_);
  return held_.count(Key{type, amount}) > 0;
}

void AmountReservations::load(Database& db, std::int64_t now, std::int64_t grace_seconds) {
  if (in_database()) {
    // Other instances may hold amounts already: only the missing holds are added.
    shared_->write([&](Connection& conn) {
      return conn.execute("INSERT INTO pay_amount_hold (type, amount, time) SELECT type, money_pay, CAST(? AS BIGINT) FROM pay "
                          "WHERE time_out>=? ON CONFLICT DO NOTHING",
                          {now, now - grace_seconds});
    });
    sweep(now);
    return;
  }
  auto rows = db.query("SELECT type, money_pay FROM pay WHERE time_out>=?", {now - grace_seconds});
  if (!rows) return;
  // reserve locks mutex_ itself, so load must not hold it here; a pair already held is simply left
  // as it is.
  for (const auto& row : *rows) reserve(text_of(row, "type"), int_of(row, "money_pay"));
}

// A hold goes only when both tests agree: at now = 1000 it was taken before 700 and no pay row has
// its type and amount. An expired pay row still backs its hold.
void AmountReservations::sweep(std::int64_t now) {
  if (!in_database()) return;
  shared_->write([&](Connection& conn) {
    return conn.execute("DELETE FROM pay_amount_hold WHERE time<? AND NOT EXISTS (SELECT 1 FROM pay WHERE "
                        "pay.type=pay_amount_hold.type AND pay.money_pay=pay_amount_hold.amount)",
                        {now - kUnbackedHoldSeconds});
  });
}

}  // namespace orvane
