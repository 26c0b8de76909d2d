#pragma once
// When the owner's phone client last reported in: code-pay channels are
// offered only while it is online.
#include <atomic>
#include <cstdint>

namespace orvane {

class PhoneHeartbeat {
 public:
  void beat(std::int64_t now) { last_ = now; }
  // Online while the last heartbeat is less than 60 seconds away from now.
  bool online(std::int64_t now) const {
    const std::int64_t gap = now - last_.load();
    return gap < 60 && gap > -60;
  }

 private:
  std::atomic<std::int64_t> last_{0};
};

}  // namespace orvane
