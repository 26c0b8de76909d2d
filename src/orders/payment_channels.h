#pragma once
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

// Starts an outside payment channel (gateways, code-pay, Epay) for an order
// that passed the payment checks. Implemented by the payments folder; the
// order side only knows this interface.
class PaymentChannels {
 public:
  virtual ~PaymentChannels() = default;
  // On success the order is saved in state 2 (stock reserved once) and the
  // reply data carries the payment address or QR data.
  virtual Result<Done> start(Json& order, int channel, const std::string& site) = 0;
};

}  // namespace orvane
