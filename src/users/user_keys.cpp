/*
 * Keeps API keys and user ids in two in-memory maps that mirror each other, filled from the user
 * table. load first gives keyless users a key and then reads all of them; set and remove_user
 * change only the maps, not the database. After watch, find rereads the table when the data
 * version has moved.
 */
#include "users/user_keys.h"

#include "storage/database.h"
#include "util/random_text.h"
#include "util/digest.h"
#include "util/strings.h"

namespace orvane {
namespace {

void assign_missing_keys(Database& db, const std::string& kelpay_key) {
  auto rows = db.query("SELECT id FROM user WHERE keys IS NULL OR keys='';");
  if (!rows || rows->empty()) return;
  // On failure the shop still starts; users without a key can reset theirs.
  db.write([&](Connection& conn) {
    // The UPDATE repeats the empty-key condition, so a key saved since the SELECT is not
    // overwritten.
    for (const auto& row : *rows)
      if (!conn.execute("UPDATE user SET keys=? WHERE id=? AND (keys IS NULL OR keys='');",
                        {make_user_api_key(kelpay_key), row["id"]}))
        return false;
    return true;
  });
}

}  // namespace

std::string make_user_api_key(const std::string& kelpay_key) {
  const std::string letters = random_letters(32, 2);
  std::string reversed(letters.rbegin(), letters.rend());
  return to_upper(md5_hex(reversed + kelpay_key + letters));
}

void UserKeyMap::load(Database& db, const std::string& kelpay_key) {
  assign_missing_keys(db, kelpay_key);
  read_keys(db);
}

void UserKeyMap::watch(Database& db) {
  db_ = &db;
  watch_.watch(db);
}

void UserKeyMap::refresh() const {
  if (db_ != nullptr && watch_.moved()) read_keys(*db_);
}

void UserKeyMap::read_keys(Database& db) const {
  auto rows = db.query("SELECT id, keys FROM user WHERE keys IS NOT NULL AND keys<>'';");
  // A failed query leaves the previous maps in force, as they are cleared only after this point.
  if (!rows) return;
  std::lock_guard lock(mutex_);
  by_key_.clear();
  by_user_.clear();
  for (const auto& row : *rows) {
    if (!row["keys"].is_string() || !row["id"].is_number_integer()) continue;
    const std::string key = row["keys"].get<std::string>();
    const std::int64_t id = row["id"].get<std::int64_t>();
    by_key_[key] = id;
    by_user_[id] = key;
  }
}

void UserKeyMap::set(const std::string& key, std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  // The old key goes first; setting the same key again just removes and re-enters it.
  if (auto it = by_user_.find(user_id); it != by_user_.end()) by_key_.erase(it->second);
  if (key.empty()) {
    by_user_.erase(user_id);
    return;
  }
  by_key_[key] = user_id;
  by_user_[user_id] = key;
}

// The empty key makes set erase both entries without adding any.
void UserKeyMap::remove_user(std::int64_t user_id) { set({}, user_id); }

std::optional<std::int64_t> UserKeyMap::find(const std::string& key) const {
  // Must run before the lock is taken, because read_keys locks the same non-recursive mutex.
  refresh();
  std::lock_guard lock(mutex_);
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return std::nullopt;
  return it->second;
}

}  // namespace orvane
