#pragma once
// Shops behind a home router receive no notifications: every minute the
// orders waiting at a gateway that can be asked are looked up there.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvane {

class Database;
class PaymentCallbacks;

inline constexpr std::int64_t kUnknownAnswerPatience = 600;

class GatewayPoll {
 public:
  GatewayPoll(Database& db, PaymentCallbacks& callbacks) : db_(db), callbacks_(callbacks) {}

  // Asks the gateways about up to `limit` unexpired orders in state 2 sent
  // to xunhupay, Alipay or an Epay site; completes the proven ones. Expired
  // orders in state 2 are asked one last time and closed when unpaid (an
  // unanswered question is repeated for kUnknownAnswerPatience seconds).
  // Makes outside calls: run it on the background worker. A call while
  // another runs returns at once.
  void run(std::size_t limit = 50);

 private:
  Database& db_;
  PaymentCallbacks& callbacks_;
  std::atomic<bool> running_{false};
};

}  // namespace orvane
