#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane {

// Requests per client since the last minute job (the rate limit).
class VisitCounters {
 public:
  // Counts the request unless the client already reached max; false = refused.
  bool admit(const std::string& client, std::int64_t max);
  void clear();
  std::int64_t count(const std::string& client) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::int64_t> counts_;
};

}  // namespace orvane
