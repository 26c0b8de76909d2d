/*
 * Signs and verifies with RSA and SHA-256 through OpenSSL, with signatures carried as Base64. Key
 * text is brought into PEM form, parsed by read_key and held in owning pointers that free it on
 * every return path. Failures come back as an empty optional, a null key or false, and OpenSSL's
 * error queue is emptied so that they do not surface in later, unrelated calls.
 */
#include "util/rsa.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace orvane {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A bare Base64 body in PEM lines under the given label.
std::string wrap_pem(std::string_view body, std::string_view label) {
  // Blanks go first so that a body already broken into lines is folded afresh: 100 characters
  // become lines of 64 and 36.
  std::string compact;
  for (char c : body)
    if (!is_blank(c)) compact.push_back(c);
  std::string pem = "-----BEGIN " + std::string(label) + "-----\n";
  for (std::size_t i = 0; i < compact.size(); i += 64) pem += compact.substr(i, 64) + "\n";
  pem += "-----END " + std::string(label) + "-----\n";
  return pem;
}

bool is_pem(std::string_view key) { return key.find("-----BEGIN ") != std::string_view::npos; }

KeyPtr read_key(const std::string& pem, bool private_key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  EVP_PKEY* key = nullptr;
  if (bio) {
    // No passphrase callback: an encrypted key fails instead of prompting.
    key = private_key ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(""))
                      : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, const_cast<char*>(""));
  }
  // A failed read leaves errors queued that nobody else should see.
  ERR_clear_error();
  // PEM can hold other key types, such as EC, which would parse just as well; these are freed and
  // reported as null, like an unreadable key.
  if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return KeyPtr(key, &EVP_PKEY_free);
}

KeyPtr load_private_key(std::string_view text) {
  if (is_pem(text)) return read_key(std::string(text), true);
  // A bare body does not say which format it has, and the PEM label selects the decoder, so PKCS#8
  // is tried first and PKCS#1 after it.
  KeyPtr key = read_key(wrap_pem(text, "PRIVATE KEY"), true);
  if (!key) key = read_key(wrap_pem(text, "RSA PRIVATE KEY"), true);
  return key;
}

KeyPtr load_public_key(std::string_view text) {
  return read_key(is_pem(text) ? std::string(text) : wrap_pem(text, "PUBLIC KEY"), false);
}

std::string base64_encode(const unsigned char* data, std::size_t size) {
  // Four characters for every three bytes begun: 256 bytes give 4 * (258 / 3) = 344. The
  // terminating zero EVP_EncodeBlock adds lands on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

// Strict Base64 (blanks ignored); nothing on malformed input.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string compact;
  for (char c : text)
    if (!is_blank(c)) compact.push_back(c);
  // Base64 comes in groups of four; ruling out an empty text also makes the back() below valid.
  if (compact.empty() || compact.size() % 4 != 0) return std::nullopt;
  std::string out(compact.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(compact.data()), static_cast<int>(compact.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding = 0;
  if (compact.back() == '=') ++padding;
  if (compact.size() > 1 && compact[compact.size() - 2] == '=') ++padding;
  // "TQ==" decodes to n = 3 with padding 2, leaving the single byte "M".
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

}  // namespace

std::optional<std::string> rsa2_sign(std::string_view private_key, std::string_view data) {
  KeyPtr key = load_private_key(private_key);
  if (!key) return std::nullopt;
  MdContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t length = 0;
  // The call without a buffer only asks for the greatest signature length, which sizes the string
  // for the real call.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  // The second call sets length to the bytes actually written, so that is encoded rather than the
  // buffer's size.
  return base64_encode(reinterpret_cast<const unsigned char*>(signature.data()), length);
}

bool rsa2_verify(std::string_view public_key, std::string_view data, std::string_view signature_base64) {
  // Decoded before the key is loaded, so a malformed signature is turned away without parsing the
  // key.
  const std::optional<std::string> signature = base64_decode(signature_base64);
  if (!signature) return false;
  KeyPtr key = load_public_key(public_key);
  if (!key) return false;
  MdContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Only 1 means a match: a wrong signature gives 0 and other errors may be negative, which a
  // plain truth test would accept.
  const bool good =
      context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  ERR_clear_error();
  return good;
}

}  // namespace orvane
