#pragma once
// The texts a xunhupay request is made of, apart from the clock and the
// random source so that they can be checked.
#include <string>
#include <string_view>

#include "payments/payment_proof.h"

namespace orvane {

// What the payment creation sends for request; tag is the order's tag, time
// the Unix seconds and nonce the random letters of this request.
GatewayFields xunhupay_create_fields(const PaymentRequest& request, std::string_view appid, std::string_view tag,
                                     std::string_view time, std::string_view nonce);

// The hash: MD5 of the canonical text of the raw values (without "hash")
// with the secret appended.
std::string xunhupay_hash(const GatewayFields& fields, std::string_view secret);

// The fields as key=value&… in key order, values URL-encoded, followed by
// "&hash=" and their hash.
std::string xunhupay_signed_query(const GatewayFields& fields, std::string_view secret);

}  // namespace orvane
