#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvane {

class Database;

// Personal API keys to user ids; built at start, kept in step with key
// changes so an old key stops and a new one works at once.
class UserKeyMap {
 public:
  // The key table at start: rows with an empty keys column get a new
  // key made with kelpay_key (saved in one transaction), then every row's
  // key is entered.
  void load(Database& db, const std::string& kelpay_key);
  void set(const std::string& key, std::int64_t user_id);  // drops the user's previous key
  void remove_user(std::int64_t user_id);
  std::optional<std::int64_t> find(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::int64_t> by_key_;
  std::unordered_map<std::int64_t, std::string> by_user_;
};

// A new personal API key: 32 upper-case hex digits, the MD5 digest of
// (reverse of 32 fresh alternating letters + kelpay_key (WebConf) + the same
// letters).
std::string make_user_api_key(const std::string& kelpay_key);

}  // namespace orvane
