#include "storage/passwords.h"

#include <sodium.h>


#include "storage/database.h"

namespace orvane {

namespace {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::string hash_password(std::string_view password) {
  if (!sodium_ready()) return {};
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return hash;
}

bool is_password_hash(std::string_view text) {
  return text.starts_with("$argon2id$") || text.starts_with("$argon2i$");
}

bool verify_password(std::string_view hash, std::string_view password) {
  if (!is_password_hash(hash) || hash.size() >= crypto_pwhash_STRBYTES || !sodium_ready()) return false;
  std::string encoded(hash);  // libsodium wants a terminated string
  return crypto_pwhash_str_verify(encoded.c_str(), password.data(), password.size()) == 0;
}

int hash_plain_passwords(Database& db) {
  auto rows = db.query("SELECT id, password FROM user");
  if (!rows) return -1;
  int changed = 0;
  for (const auto& row : *rows) {
    const auto& password = row["password"];
    if (!password.is_string()) continue;
    const auto& text = password.get_ref<const std::string&>();
    if (text.empty() || is_password_hash(text)) continue;
    std::string hash = hash_password(text);
    if (hash.empty()) continue;
    // Only when the row still holds the text we hashed.
    if (db.execute_changes("UPDATE user SET password=? WHERE id=? AND password=?", {hash, row["id"], text}) > 0)
      ++changed;
  }
  return changed;
}

}  // namespace orvane
