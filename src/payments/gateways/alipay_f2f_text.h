#pragma once
// The texts of Alipay open-API calls, apart from sending them.
#include <optional>
#include <string>
#include <string_view>

#include "payments/payment_proof.h"

namespace orvane {

// The parameters every signed call carries, before "sign".
GatewayFields alipay_common_fields(std::string_view app_id, std::string_view method, std::string_view timestamp);

// alipay.trade.precreate for the request: biz_content with the order number,
// the amount in yuan (at least 0.01) and the goods name; the notify address
// carries the order number and its tag.
GatewayFields alipay_precreate_fields(const PaymentRequest& request, std::string_view app_id,
                                      std::string_view order_tag_text, std::string_view timestamp);

// What is signed: every parameter but sign with a value, keys in byte order,
// key=value joined with "&", values raw.
std::string alipay_sign_content(const GatewayFields& fields);

// The exact text of the JSON object under node in an answer body (the
// answer's signature covers these bytes); nothing when it is not there.
std::optional<std::string> alipay_response_text(std::string_view body, std::string_view node);

}  // namespace orvane
