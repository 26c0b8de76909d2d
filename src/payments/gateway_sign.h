#pragma once
// Signatures shared by the gateways.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "payments/payment_proof.h"

namespace orvane {

class ShopSettings;

// MD5 (32 upper-case hex) of the GBK bytes of the reversed order number, the
// shop's kelpay_key and the order number: routes a callback to its order.
std::string order_tag(std::string_view order_number, std::string_view kelpay_key);

// The order's tag under the shop's order-tag secret (one of its own).
std::string shop_order_tag(const ShopSettings& settings, std::string_view order_number);
// Whether tag is the order's: under the order-tag secret, or, when legacy is
// allowed (orders begun before tags had their own secret), under the bind key.
bool order_tag_matches(const ShopSettings& settings, std::string_view order_number, std::string_view tag,
                       bool legacy = true);
// Whether an order made at time_new may still carry a tag of the bind key.
bool legacy_tag_allowed(const ShopSettings& settings, std::int64_t time_new);
// The signature that lets /api/order/res complete this order for this
// amount: HMAC-SHA256 of "order_number:cents" under the callback secret.
std::string order_callback_sign(const ShopSettings& settings, std::string_view order_number, std::int64_t cents);

// The MD5 signature of a key=value&… text: pieces sorted, "sign" and empty
// values dropped, the secret appended; 32 lower-case hex.
std::string gateway_md5_sign(std::string_view params_text, std::string_view secret);

// The canonical text of received fields: the named keys and empty values
// dropped, keys in byte order, k=v joined with "&", values raw.
std::string canonical_fields(const GatewayFields& fields, std::initializer_list<std::string_view> dropped);

// Constant-time comparison of two digests, hex letters in either case.
bool digest_equals(std::string_view a, std::string_view b);

}  // namespace orvane
