#pragma once
// Signatures shared by the gateways.
#include <initializer_list>
#include <string>
#include <string_view>

#include "payments/payment_proof.h"

namespace orvane {

// MD5 (32 upper-case hex) of the GBK bytes of the reversed order number, the
// shop's kelpay_key and the order number: routes a callback to its order.
std::string order_tag(std::string_view order_number, std::string_view kelpay_key);

// The MD5 signature of a key=value&… text: pieces sorted, "sign" and empty
// values dropped, the secret appended; 32 lower-case hex.
std::string gateway_md5_sign(std::string_view params_text, std::string_view secret);

// The canonical text of received fields: the named keys and empty values
// dropped, keys in byte order, k=v joined with "&", values raw.
std::string canonical_fields(const GatewayFields& fields, std::initializer_list<std::string_view> dropped);

// Constant-time comparison of two digests, hex letters in either case.
bool digest_equals(std::string_view a, std::string_view b);

}  // namespace orvane
