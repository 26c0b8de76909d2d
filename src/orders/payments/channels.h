#pragma once
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

// Starts an outside payment channel (gateways, code-pay, Epay) for an order
// that passed the payment checks: on success the order is saved in state 2
// with its stock reserved and the reply carries the payment URL or QR data.
// No outside channel is offered yet, so every code is refused.
Result<Done> start_channel_payment(Json& order, int channel, const std::string& domain);

}  // namespace orvane
