#pragma once
// SHA256withRSA ("RSA2") signatures, keys given as PEM or as the bare Base64
// body (PKCS#8 or PKCS#1 private keys, X.509 SubjectPublicKeyInfo public keys).
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Base64 signature, or nothing when the key cannot be read.
std::optional<std::string> rsa2_sign(std::string_view private_key, std::string_view data);
bool rsa2_verify(std::string_view public_key, std::string_view data, std::string_view signature_base64);

}  // namespace orvane
