#include "storage/visit_counters.h"

namespace orvane {

bool VisitCounters::admit(const std::string& client, std::int64_t max) {
  std::lock_guard lock(mutex_);
  auto& n = counts_[client];
  if (max > 5 && n >= max) return false;
  ++n;
  return true;
}

void VisitCounters::clear() {
  std::lock_guard lock(mutex_);
  counts_.clear();
}

std::int64_t VisitCounters::count(const std::string& client) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(client);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace orvane
