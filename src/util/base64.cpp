/*
 * Encodes bytes as Base64 through OpenSSL, sizing the output before the call.
 */
#include "util/base64.h"

#include <openssl/evp.h>

namespace orvane {

std::string base64_encode(std::string_view bytes) {
  // Rounds up to whole groups of three: 4 bytes need 4 * 2 = 8 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (out.empty()) return out;
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

}  // namespace orvane
