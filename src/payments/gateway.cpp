/*
 * Small helpers for payment gateways: they read members of a JSON answer, build an answer that
 * proves nothing, and map a pay_type to its channel code.
 */
#include "payments/gateway.h"

#include "storage/json_store.h"
#include "storage/statuses.h"

namespace orvane {

std::string member_text(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it == object.end() ? std::string() : json_text(*it);
}

QueryAnswer unknown_answer(std::string reason) {
  QueryAnswer answer;
  answer.reason = std::move(reason);
  return answer;
}

std::string epay_channel_code(std::int64_t epay_id) { return "epay" + std::to_string(epay_id); }

std::string channel_code_of_pay_type(std::int64_t pay_type) {
  if (pay_type == kPayXunhupay) return kChannelXunhupay;
  if (pay_type == kPayAlipayF2F) return kChannelAlipay;
  if (pay_type >= kPayFeiyunWeChat && pay_type <= kPayFeiyunQQ) return kChannelFeiyun;
  if (pay_type > kCodePayBase && pay_type < kCodePayBase + 10000) return kChannelCodePay;
  // The last four digits are the epay id, so a pay_type ending in 0007 gives epay7; the base
  // itself is excluded.
  if (pay_type > kEpayBase && pay_type < kEpayBase + 10000) return epay_channel_code(pay_type % 10000);
  return {};
}

}  // namespace orvane
