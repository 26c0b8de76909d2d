/*
 * Builds and checks the MD5 and HMAC digests that tie payments to orders. shop_order_tag keys
 * order_tag with the order-tag secret, and order_tag_matches recomputes that tag to judge a
 * received one. canonical_fields turns a field map into the text to be signed, and digest_equals
 * compares digests whatever their letter case. The functions keep no state; keys come from the
 * arguments or from ShopSettings.
 */
#include "payments/gateway_sign.h"

#include "storage/shop_settings.h"
#include "util/digest.h"

#include <algorithm>
#include <vector>

#include "util/digest.h"
#include "util/encoding.h"
#include "util/strings.h"

namespace orvane {

namespace {

// Reverses by characters, so a multi-byte character stays whole.
std::string reverse_characters(std::string_view utf8) {
  std::vector<std::string_view> characters;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    // A sequence cut off at the end of the text is shortened to the bytes left, so i never passes
    // the end.
    length = std::min(length, utf8.size() - i);
    characters.push_back(utf8.substr(i, length));
    i += length;
  }
  std::string out;
  out.reserve(utf8.size());
  for (auto it = characters.rbegin(); it != characters.rend(); ++it) out.append(*it);
  return out;
}

}  // namespace

std::string order_tag(std::string_view order_number, std::string_view kelpay_key) {
  // Order number "AB1" with key "k" gives "1BAkAB1" before hashing.
  const std::string text = reverse_characters(order_number) + std::string(kelpay_key) + std::string(order_number);
  return to_upper(md5_hex(utf8_to_gbk(text)));
}

std::string gateway_md5_sign(std::string_view params_text, std::string_view secret) {
  std::vector<std::string> pieces = split(params_text, "&");
  // Sorting makes the order of the incoming pairs irrelevant: "b=2&a=1&c=&sign=x" is hashed as
  // "a=1&b=2" followed directly by the secret.
  std::sort(pieces.begin(), pieces.end());
  std::string signed_text;
  for (const auto& piece : pieces) {
    const auto first_equals = piece.find('=');
    const auto last_equals = piece.rfind('=');
    const std::string key = piece.substr(0, first_equals);
    const std::string value = last_equals == std::string::npos ? std::string() : piece.substr(last_equals + 1);
    if (key == "sign" || value.empty()) continue;
    if (!signed_text.empty()) signed_text += '&';
    signed_text += key + "=" + value;
  }
  signed_text += secret;
  return md5_hex(signed_text);
}

std::string canonical_fields(const GatewayFields& fields, std::initializer_list<std::string_view> dropped) {
  std::string text;
  // std::map keeps keys in byte order already.
  for (const auto& [key, value] : fields) {
    if (value.empty() || std::find(dropped.begin(), dropped.end(), key) != dropped.end()) continue;
    if (!text.empty()) text += '&';
    text += key + "=" + value;
  }
  return text;
}

bool digest_equals(std::string_view a, std::string_view b) {
  std::string left(a), right(b);
  // order_tag yields upper-case hex and gateway_md5_sign lower-case, so both sides are folded
  // before comparing.
  std::transform(left.begin(), left.end(), left.begin(), lower_ascii);
  std::transform(right.begin(), right.end(), right.begin(), lower_ascii);
  return constant_time_equals(left, right);
}

std::string shop_order_tag(const ShopSettings& settings, std::string_view order_number) {
  return order_tag(order_number, settings.secret_for("order-tag"));
}

bool order_tag_matches(const ShopSettings& settings, std::string_view order_number, std::string_view tag,
                       bool legacy) {
  if (order_number.empty() || tag.empty()) return false;
  if (digest_equals(shop_order_tag(settings, order_number), tag)) return true;
  const std::string bind_key = settings.text("kelpay_key");
  // With an empty bind key the tag would depend on the order number alone, which anyone could
  // compute, so that case never matches.
  return legacy && !bind_key.empty() && digest_equals(order_tag(order_number, bind_key), tag);
}

bool legacy_tag_allowed(const ShopSettings& settings, std::int64_t time_new) {
  // An order made exactly at secret_since already counts as new; a time_new of 0 or less is
  // refused.
  return time_new > 0 && time_new < settings.integer("secret_since");
}

std::string order_callback_sign(const ShopSettings& settings, std::string_view order_number, std::int64_t cents) {
  // Order "A1" over 1250 cents signs "A1:1250", so a signature cannot be reused for another
  // amount.
  return hmac_sha256_hex(settings.secret_for("order-callback"),
                         std::string(order_number) + ":" + std::to_string(cents));
}

}  // namespace orvane
