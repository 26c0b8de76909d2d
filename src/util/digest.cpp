/*
 * Computes MD5, SHA-256 and HMAC-SHA-256 through OpenSSL and returns them as lower-case hex. Text
 * is hashed in one call, files in blocks, and both end in to_hex. constant_time_equals compares
 * two such values without stopping at the first difference.
 */
#include "util/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <memory>

namespace orvane {

namespace {

std::string to_hex(const unsigned char* digest, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xAF becomes "af".
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0x0F]);
  }
  return out;
}

std::string digest_hex(std::string_view text, const EVP_MD* algorithm) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, algorithm, nullptr);
  return to_hex(digest, length);
}

}  // namespace

std::string md5_hex(std::string_view text) { return digest_hex(text, EVP_md5()); }

std::string sha256_hex(std::string_view text) { return digest_hex(text, EVP_sha256()); }

std::string hmac_sha256_hex(std::string_view key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &length);
  return to_hex(digest, length);
}

// Reads blocks of 64 KiB, so memory use does not grow with the file. An empty file still gives a
// digest; nullopt means that opening, reading or hashing failed.
std::optional<std::string> md5_file_hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last read usually comes up short and sets the fail bit, yet its bytes count: 100 KiB
    // arrives as 65536 and then 36864 bytes.
    if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(in.gcount()));
  }
  // The loop also ends on a read error; without this check a partly read file would get a digest.
  if (!in.eof()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  return to_hex(digest, length);
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // Two empty values are unequal on purpose of this test, so a missing secret never matches a
  // missing input.
  if (a.size() != b.size() || a.empty()) return false;
  // Collects differing bits over the full length, so the time taken does not reveal where the
  // values part.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return difference == 0;
}

}  // namespace orvane
