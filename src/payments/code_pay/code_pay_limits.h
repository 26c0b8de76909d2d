#pragma once
// The code-pay limits the owner can set in WebConf.
#include <cstdint>

namespace orvane {

class JsonStore;

// "kelpay_grace" minutes (default 30): an amount freed by expiry or
// replacement is not given out again for this long, and a late report of it
// still completes its own order.
std::int64_t code_pay_grace_seconds(const JsonStore& settings);
// "kelpay_pending_max" (default 3): how many code-pay amounts one user (or
// one visitor's address) may hold, pending or in their grace period.
std::int64_t code_pay_pending_max(const JsonStore& settings);

}  // namespace orvane
