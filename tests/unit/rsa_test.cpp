/*
 * Checks rsa2_sign and rsa2_verify against each other and against OpenSSL used directly. Key pairs
 * are generated at run time, and one shared pair serves both tests. The first test signs with each
 * accepted spelling of the private key, recovers the digest from the signature and verifies with
 * each spelling of the public key. The second changes one input at a time and expects a refusal.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "rsa_test_keys.h"
#include "util/digest.h"
#include "util/rsa.h"

namespace orvane {
namespace {

// Generates the key pair on the first call and returns the same one afterwards, since making RSA
// keys is slow. The static lives until the program ends, so the reference stays valid.
const test::RsaKeyPair& pair() {
  static const test::RsaKeyPair keys = test::make_rsa_key_pair();
  return keys;
}

// The digest a signature carries, recovered with the public key outside our
// own verify: proves SHA-256 under PKCS#1 v1.5 padding.
std::string recovered_sha256_hex(const std::string& public_pem, const std::string& signature_base64) {
  // Base64 yields 3 bytes for every 4 characters, so a buffer of the text's own length is large
  // enough.
  std::string signature(signature_base64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(signature.data()),
                          reinterpret_cast<const unsigned char*>(signature_base64.data()),
                          static_cast<int>(signature_base64.size()));
  if (n < 0) return {};
  // The decoder counts padding as zero bytes.
  const auto padding = signature_base64.size() - signature_base64.find_last_not_of('=') - 1;
  // For a 2048-bit key the text has 344 characters, the decoder reports 258 bytes and two "=" are
  // taken off, leaving 256. Recovery needs exactly the key's length.
  signature.resize(static_cast<std::size_t>(n) - padding);
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  unsigned char digest[64];
  // Holds the buffer's capacity going in and the digest's size coming out, 32 for SHA-256.
  std::size_t length = sizeof digest;
  // Each call returns 1 on success, and the first failure skips the rest. With the digest type
  // set, recovery also checks the algorithm named inside the signature and returns the bare
  // digest.
  const bool ok = context && EVP_PKEY_verify_recover_init(context) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) == 1 &&
                  EVP_PKEY_verify_recover(context, digest, &length,
                                          reinterpret_cast<const unsigned char*>(signature.data()),
                                          signature.size()) == 1;
  // Released before ok is tested, so both outcomes free the context and the key.
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  if (!ok) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0F]);
  }
  return hex;
}

TEST(Rsa2, SignsSha256WithPkcs1PaddingAndVerifiesInEveryKeyForm) {
  const std::string data = "app_id=2021&biz_content={\"subject\":\"会员\"}&method=alipay.trade.precreate";
  // The same key in PKCS#8 and PKCS#1, each as full PEM and as the bare Base64 body. With two
  // public forms, that makes eight combinations.
  const std::string private_forms[] = {pair().private_pem, pair().private_pkcs1_pem, test::pem_body(pair().private_pem),
                                       test::pem_body(pair().private_pkcs1_pem)};
  const std::string public_forms[] = {pair().public_pem, test::pem_body(pair().public_pem)};
  for (const std::string& private_key : private_forms) {
    const std::optional<std::string> signature = rsa2_sign(private_key, data);
    ASSERT_TRUE(signature.has_value()) << private_key.substr(0, 40);
    EXPECT_EQ(recovered_sha256_hex(pair().public_pem, *signature), sha256_hex(data));
    for (const std::string& public_key : public_forms) EXPECT_TRUE(rsa2_verify(public_key, data, *signature));
  }
}

TEST(Rsa2, RefusesChangedDataSignaturesAndKeys) {
  const std::string data = "out_trade_no=A1&total_amount=0.01&trade_status=TRADE_SUCCESS";
  const std::string signature = rsa2_sign(pair().private_pem, data).value_or("");
  ASSERT_FALSE(signature.empty());

  std::string changed_data = data;
  // Moves from the start of "0.01" to its last digit, making it "0.02" without changing the
  // length.
  changed_data[changed_data.find("0.01") + 3] = '2';
  EXPECT_FALSE(rsa2_verify(pair().public_pem, changed_data, signature));

  std::string changed_signature = signature;
  // Swaps in another Base64 letter, so the text still decodes and the signature check itself must
  // refuse it. The choice between "A" and "B" guarantees a real change.
  changed_signature[10] = changed_signature[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(rsa2_verify(pair().public_pem, data, changed_signature));

  const test::RsaKeyPair other = test::make_rsa_key_pair();
  EXPECT_FALSE(rsa2_verify(other.public_pem, data, signature));

  for (const std::string bad_key : {"", "not a key", "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA"}) {
    EXPECT_FALSE(rsa2_sign(bad_key, data).has_value()) << bad_key;
    EXPECT_FALSE(rsa2_verify(bad_key, data, signature)) << bad_key;
  }
  // A public key cannot sign; a private key's text is not a public key.
  EXPECT_FALSE(rsa2_sign(pair().public_pem, data).has_value());
  // Dropping four characters removes one whole Base64 group, so the last entry still decodes but
  // is three bytes short. The vector is spelled out because a braced list mixing literals and a
  // std::string has no common type.
  for (const std::string& bad_signature : std::vector<std::string>{"", "%%%%", "abc", signature.substr(4)})
    EXPECT_FALSE(rsa2_verify(pair().public_pem, data, bad_signature)) << bad_signature;
}

}  // namespace
}  // namespace orvane
