/*
 * Keeps login sessions as rows of user_session found by the SHA-256 digest of the token; the clear
 * token is returned once and never stored. Issuing inserts a row and trims the user's others,
 * while revoke and lookup hash the token they are given to find its row again. No state is held
 * here besides the database reference.
 */
#include "storage/session_table.h"

#include "storage/database.h"
#include "storage/json_store.h"
#include "util/digest.h"
#include "util/log.h"
#include "util/random_text.h"
#include "util/strings.h"

namespace orvane {

std::string SessionTable::issue_token(const std::string& user_id, std::int64_t now) {
  const std::int64_t user = to_int64(user_id);
  std::string token = random_letters(24, 2);
  const std::string digest = sha256_hex(token);
  // With kPerUser = 10, an eleventh live session makes the trim delete the row that expires first.
  const auto outcome = db_.write([&](Connection& conn) {
    if (!conn.execute("INSERT INTO user_session (digest, user_id, expires) VALUES (?, ?, ?)",
                      {digest, user, now + kLifetimeSeconds}))
      return false;
    // The user's newest kPerUser stay (the new one first among equal
    // expiries); expired entries of the user go with the rest.
    return conn.execute(
        "DELETE FROM user_session WHERE user_id = ?1 AND (expires < ?3 OR digest NOT IN ("
        "SELECT digest FROM user_session WHERE user_id = ?1 "
        "ORDER BY CASE WHEN digest = ?2 THEN 1 ELSE 0 END DESC, expires DESC LIMIT " +
            std::to_string(kPerUser) + "))",
        {user, digest, now});
  });
  // The token is handed out only after the commit; otherwise the caller gets an empty string,
  // which revoke and lookup refuse.
  if (outcome == WriteOutcome::Committed) return token;
  log_error("登录会话保存失败");
  return {};
}

void SessionTable::drop(const std::string& user_id) {
  if (!db_.execute("DELETE FROM user_session WHERE user_id = ?", {to_int64(user_id)}))
    log_error("登录会话删除失败");
}

bool SessionTable::revoke(const std::string& token) {
  if (token.empty()) return false;
  const std::int64_t changed = db_.execute_changes("DELETE FROM user_session WHERE digest = ?", {sha256_hex(token)});
  if (changed < 0) log_error("登录会话删除失败");
  return changed > 0;
}

std::optional<std::int64_t> SessionTable::lookup(const std::string& token, std::int64_t now) const {
  // An empty token must never match an entry whose token is empty.
  if (token.empty()) return std::nullopt;
  // The expiry second still counts: a row with expires = 1000 matches at now = 1000 and not at
  // 1001, the same boundary as in the trim of issue_token.
  auto row = db_.first_row("SELECT user_id FROM user_session WHERE digest = ? AND expires >= ?",
                           {sha256_hex(token), now});
  if (!row || row->is_null() || row->empty()) return std::nullopt;
  return json_integer((*row)["user_id"]);
}

}  // namespace orvane
