#pragma once
// Deliveries of API-docking goods. Payment commits the order in state 8
// (delivering); one background thread then marks it calling (10) in a
// committed write and calls the supplier, outside every transaction and never
// on an I/O or scheduler thread. Only a call that never left (no connection,
// unknown host) is tried again, after the delays of "docking_retry_delays";
// a call that may have reached the supplier (time-out after sending, an
// answer other than 2xx) is never repeated: the order waits for the owner
// in manual delivery (7) with the supplier's answer.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/database.h"
#include "util/json.h"
#include "util/worker_threads.h"

namespace orvane {

class DeliveryMailer;
class ShopSettings;

// The supplier's answer to a docking call: delivered only on a 2xx reply.
struct DockingAnswer {
  bool delivered = false;
  std::string body;  // the reply body, or why the call failed
  bool never_sent = false;  // failed before the request left: safe to try again
};

// Calls the outside API of an API-docking goods with the buyer's fields
// filled into "<name>" places and the order number into "{order_id}", so a
// supplier can refuse a repeat. An unknown api_type delivers nothing.
// timeout_seconds 0: the program's read timeout.
DockingAnswer call_docking_api(const std::string& api_type, const std::string& api_url, const std::string& api_data,
                               const std::string& buyer_parameters, const std::string& order_number = {},
                               long timeout_seconds = 0);
// The filling of call_docking_api: each "<name>" becomes the field's data,
// URL-encoded (json_body false) or JSON-escaped (json_body true).
std::string fill_docking_text(std::string text, const Json& buyer_parameters, bool json_body);

// Seconds between a failed attempt and the next, one per retry.
std::vector<std::int64_t> parse_retry_delays(const std::string& text);

class DockingDeliveries {
 public:
  // mailer, when given, mails the buyer of an order the supplier delivered.
  // instance: this instance's number when several share a PostgreSQL
  // database (see InstanceLocks); a calling order names its caller.
  DockingDeliveries(Database& db, const ShopSettings& settings, const DeliveryMailer* mailer = nullptr,
                    std::int64_t instance = 0);
  DockingDeliveries(const DockingDeliveries&) = delete;
  DockingDeliveries& operator=(const DockingDeliveries&) = delete;
  // Starts the thread; orders a previous run left delivering are taken up,
  // those it left calling go to the owner.
  void start();
  // Waits for a call in progress, then ends the thread.
  void stop() { thread_.stop(); }
  // An order became due: look now instead of at the next planned time.
  void wake() { thread_.wake(); }

 private:
  // One pass of the thread; the time until the next.
  std::chrono::milliseconds pass();
  // Delivers the due orders; the seconds to wait before looking again.
  std::int64_t deliver_due();
  void attempt(const Json& order);
  // Orders a stopped run left calling: the call may have arrived. Between
  // instances, only the calls of instances no longer running.
  void hand_over_interrupted_calls();
  std::vector<std::int64_t> retry_delays() const;
  bool record_outcome(const std::string& sql, const SqlParams& params);
  bool record_delivery(std::int64_t id, const std::string& data);

  Database& db_;
  const ShopSettings& settings_;
  const DeliveryMailer* mailer_;
  std::int64_t instance_;
  bool interrupted_handed_over_ = false;  // touched only by the thread
  WorkerThreads thread_;
};

}  // namespace orvane
