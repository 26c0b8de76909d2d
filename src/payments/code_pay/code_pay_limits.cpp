/*
 * Turns two owner settings into usable limits: a missing or empty value gives the default, a
 * negative one counts as 0.
 */
#include "payments/code_pay/code_pay_limits.h"

#include <algorithm>

#include "storage/json_store.h"

namespace orvane {

namespace {

std::int64_t setting_or(const JsonStore& settings, const char* key, std::int64_t fallback) {
  if (!settings.contains(key) || settings.text(key).empty()) return fallback;
  return std::max<std::int64_t>(0, settings.integer(key));
}

}  // namespace

std::int64_t code_pay_grace_seconds(const JsonStore& settings) { return setting_or(settings, "kelpay_grace", 30) * 60; }

// A stored 0 becomes 1, since a maximum of 0 would refuse even the first payment.
std::int64_t code_pay_pending_max(const JsonStore& settings) {
  return std::max<std::int64_t>(1, setting_or(settings, "kelpay_pending_max", 3));
}

}  // namespace orvane
