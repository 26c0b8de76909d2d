/*
 * Appends a balance change to the ledger table as one row, either inside the caller's write job or
 * in a job opened just for it, with both ways sharing the same row layout.
 */
#include "storage/ledger.h"

#include <string>

#include "util/clock.h"
#include "storage/database.h"

namespace orvane {

bool write_ledger(Connection& conn, std::int64_t user_id, int type, std::int64_t change,
                  std::int64_t balance_after, std::string_view remarks) {
  Json row = {{"user_id", user_id}, {"type", type},          {"time", current_time()},
              {"changes", change},  {"money", balance_after}, {"remarks", std::string(remarks)}};
  return Database::save(conn, "流水", row, 1);
}

bool write_ledger(Database& db, std::int64_t user_id, int type, std::int64_t change, std::int64_t balance_after,
                  std::string_view remarks) {
  bool written = false;
  const WriteOutcome outcome = db.write([&](Connection& conn) {
    written = write_ledger(conn, user_id, type, change, balance_after, remarks);
    return written;
  });
  // Success needs the saved row and the commit: a saved row can still be lost when the commit
  // fails.
  return written && outcome == WriteOutcome::Committed;
}

}  // namespace orvane
