#pragma once
// RSA key pairs made by the tests themselves, as PEM texts.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

namespace orvane::test {

struct RsaKeyPair {
  std::string private_pem;        // PKCS#8 "PRIVATE KEY"
  std::string private_pkcs1_pem;  // "RSA PRIVATE KEY"
  std::string public_pem;         // "PUBLIC KEY"
};

inline RsaKeyPair make_rsa_key_pair(unsigned bits = 2048) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(bits), &EVP_PKEY_free);
  const auto to_text = [](auto write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    write(bio.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
  };
  RsaKeyPair pair;
  if (!key) return pair;
  pair.private_pem = to_text(
      [&](BIO* b) { PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  pair.private_pkcs1_pem = to_text(
      [&](BIO* b) { PEM_write_bio_PrivateKey_traditional(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  pair.public_pem = to_text([&](BIO* b) { PEM_write_bio_PUBKEY(b, key.get()); });
  return pair;
}

// The Base64 body of a PEM text on one line, as keys are often pasted.
inline std::string pem_body(const std::string& pem) {
  std::string body;
  std::size_t start = 0;
  while (start < pem.size()) {
    std::size_t end = pem.find('\n', start);
    if (end == std::string::npos) end = pem.size();
    const std::string line = pem.substr(start, end - start);
    if (line.rfind("-----", 0) != 0) body += line;
    start = end + 1;
  }
  return body;
}

}  // namespace orvane::test
