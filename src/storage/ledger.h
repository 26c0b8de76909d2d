#pragma once
#include <cstdint>
#include <string_view>

namespace orvane {

class Database;
class Connection;

// Ledger types of the money table.
enum LedgerType : int {
  kLedgerSpend = 1,
  kLedgerTopUp = 2,
  kLedgerRebate = 3,
  kLedgerWithdraw = 4,
  kLedgerIncome = 5,
  kLedgerRefund = 6,
  kLedgerAdminAdjust = 7,  // the administrator set the balance by hand
};

// One ledger row with time = current_time, as a write job of its own.
bool write_ledger(Database& db, std::int64_t user_id, int type, std::int64_t change, std::int64_t balance_after,
                  std::string_view remarks);
// The same inside a write job, so a rolled-back payment leaves no row.
bool write_ledger(Connection& conn, std::int64_t user_id, int type, std::int64_t change,
                  std::int64_t balance_after, std::string_view remarks);

}  // namespace orvane
