#pragma once
// Deliveries of API-docking goods. Payment commits the order in state 8
// (delivering); one background thread then calls the supplier, outside every
// transaction and never on an I/O or scheduler thread. A failed call is tried
// again after the delays of the site setting "docking_retry_delays"; after
// the last failure the order waits for manual delivery (state 7).
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/json.h"

namespace orvane {

// Seconds between a failed attempt and the next, one per retry.
std::vector<std::int64_t> parse_retry_delays(const std::string& text);

class DockingDeliveries {
 public:
  ~DockingDeliveries();
  // Starts the thread; orders a previous run left delivering are taken up.
  void start();
  // Waits for a call in progress, then ends the thread.
  void stop();
  // An order became due: look now instead of at the next planned time.
  void wake();

 private:
  void loop();
  // Delivers the due orders; the seconds to wait before looking again.
  std::int64_t deliver_due();
  void attempt(const Json& order);
  bool stopping() const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  bool stopping_ = false;
  bool woken_ = false;
  std::thread thread_;
};

DockingDeliveries& docking_deliveries();

}  // namespace orvane
