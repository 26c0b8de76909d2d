#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "storage/change_watch.h"

namespace orvane {

class Database;

// Personal API keys to user ids; built at start, kept in step with key
// changes so an old key stops and a new one works at once. Watched
// (instances sharing a PostgreSQL database), the keys are read again when the
// data version moved, at most once a second, so another instance's key
// change reaches this one too.
class UserKeyMap {
 public:
  // The key table at start: rows with an empty keys column get a new
  // key made with kelpay_key (saved in one transaction), then every row's
  // key is entered.
  void load(Database& db, const std::string& kelpay_key);
  // Before the map is shared.
  void watch(Database& db);
  void set(const std::string& key, std::int64_t user_id);  // drops the user's previous key
  void remove_user(std::int64_t user_id);
  std::optional<std::int64_t> find(const std::string& key) const;

 private:
  void read_keys(Database& db) const;
  void refresh() const;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::int64_t> by_key_;
  mutable std::unordered_map<std::int64_t, std::string> by_user_;
  Database* db_ = nullptr;
  mutable ChangeWatch watch_;
};

// A new personal API key: 32 upper-case hex digits, the MD5 digest of
// (reverse of 32 fresh alternating letters + kelpay_key (WebConf) + the same
// letters).
std::string make_user_api_key(const std::string& kelpay_key);

}  // namespace orvane
