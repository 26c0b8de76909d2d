#include "orders/payments/channels.h"

#include "api/reply.h"

namespace orvane {

PayReply start_channel_payment(Json& /*order*/, int /*channel*/, const std::string& /*domain*/) {
  return {kInvalid, "您使用的支付方式暂未开启，请使用其他方式付款", Json::object()};
}

}  // namespace orvane
