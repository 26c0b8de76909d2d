#include "payments/code_pay/amount_reservations.h"

#include "storage/database.h"
#include "storage/records.h"

namespace orvane {

std::int64_t AmountReservations::allocate_unique_amount(const std::string& type, std::int64_t cents) {
  if (cents <= 0) return -1;
  std::int64_t range = probe_range_ ? probe_range_() : 0;
  if (range <= 0) range = 10;
  std::lock_guard lock(mutex_);
  // Upward only: an amount below the price would sell below the price.
  for (std::int64_t step = 0; step < range; ++step) {
    if (held_.emplace(type, cents + step).second) return cents + step;
  }
  return -1;
}

bool AmountReservations::reserve(const std::string& type, std::int64_t amount) {
  std::lock_guard lock(mutex_);
  return held_.emplace(type, amount).second;
}

void AmountReservations::release(const std::string& type, std::int64_t amount) {
  std::lock_guard lock(mutex_);
  held_.erase(Key{type, amount});
}

bool AmountReservations::reserved(const std::string& type, std::int64_t amount) const {
  std::lock_guard lock(mutex_);
  return held_.count(Key{type, amount}) > 0;
}

void AmountReservations::load(Database& db, std::int64_t now, std::int64_t grace_seconds) {
  auto rows = db.query("SELECT type, money_pay FROM pay WHERE time_out>=?", {now - grace_seconds});
  if (!rows) return;
  for (const auto& row : *rows) reserve(text_of(row, "type"), int_of(row, "money_pay"));
}

}  // namespace orvane
