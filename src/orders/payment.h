#pragma once
#include <cstdint>
#include <string>

#include "users/caller.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class Fulfilment;
class PaymentChannels;

// Paying an order: from the buyer's balance here, through an outside channel
// otherwise.
class PaymentService {
 public:
  PaymentService(Database& db, Fulfilment& fulfilment, PaymentChannels& channels)
      : db_(db), fulfilment_(fulfilment), channels_(channels) {}

  // Pays the order through the channel (PayChannel code) for the caller (a
  // visitor pays visitor orders). Balance payments debit, deliver and record
  // in one transaction.
  Result<Done> pay(const Caller& caller, const std::string& order_number, int channel);

 private:
  Result<Done> pay_from_balance(Json& order, std::int64_t user_id);

  Database& db_;
  Fulfilment& fulfilment_;
  PaymentChannels& channels_;
};

}  // namespace orvane
