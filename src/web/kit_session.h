#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/json.h"

namespace orvane {

// Server-side sessions behind the kit's session cookie. Each lasts the
// configured minutes after its last use.
class KitSessionStore {
 public:
  explicit KitSessionStore(int minutes = 1440) : minutes_(minutes) {}
  void set_lifetime_minutes(int minutes);
  std::string create();  // new random id
  bool exists(const std::string& id);
  std::string get(const std::string& id, std::string_view key);
  void set(const std::string& id, std::string_view key, std::string_view value);
  void erase(const std::string& id);
  void purge_expired();

 private:
  struct Entry {
    Json values = Json::object();
    std::chrono::steady_clock::time_point expires;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  int minutes_;
};

}  // namespace orvane
