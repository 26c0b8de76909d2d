#include "orders/payments/channels.h"

namespace orvane {

Result<Done> start_channel_payment(Json& /*order*/, int /*channel*/, const std::string& /*domain*/) {
  return fail(kInvalid, "您使用的支付方式暂未开启，请使用其他方式付款");
}

}  // namespace orvane
