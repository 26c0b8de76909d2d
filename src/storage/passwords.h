#pragma once
#include <string>
#include <string_view>

namespace orvane {

class Database;

// Passwords at rest are argon2id hashes (libsodium's encoded form).
// Empty text when hashing fails (out of memory).
std::string hash_password(std::string_view password);
// False for anything that is not a hash, so a plain text never matches.
bool verify_password(std::string_view hash, std::string_view password);
bool is_password_hash(std::string_view text);

// Replaces every stored plain-text user password by its hash (run at start;
// seeds and imported databases of older releases hold plain text). Empty
// passwords mean "none" and stay empty. Returns the number of rows changed,
// or -1 when the user table cannot be read.
int hash_plain_passwords(Database& db);

}  // namespace orvane
