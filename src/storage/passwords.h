#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class Database;

// Passwords at rest are argon2id hashes (libsodium's encoded form) with
// m = 19 MiB, t = 2, p = 1. Hashing and verifying run on a small pool of
// threads so that only a few hashes hold their memory at once; callers wait
// for their result. Empty text when hashing fails (out of memory).
std::string hash_password(std::string_view password);
// False for anything that is not a hash, so a plain text never matches.
bool verify_password(std::string_view hash, std::string_view password);
bool is_password_hash(std::string_view text);
// The same for request handlers: nullopt at once, without waiting, when the
// pool already has twice as many jobs waiting as it has threads (the caller answers
// "busy"), so a flood of sign-ups cannot tie up every request worker.
std::optional<std::string> try_hash_password(std::string_view password);
std::optional<bool> try_verify_password(std::string_view hash, std::string_view password);
// True for a hash made with other parameters (older releases used 64 MiB);
// such a hash is replaced at the next good login.
bool password_needs_rehash(std::string_view hash);

// Size of the hashing pool: worker threads and waiting jobs (a caller waits
// for room when the queue is full). Takes effect only before the first hash;
// values below 1 keep the defaults.
void configure_password_pool(int threads, int queue_limit);

// Replaces every stored plain-text user password by its hash (run at start;
// seeds and imported databases of older releases hold plain text). Empty
// passwords mean "none" and stay empty. Returns the number of rows changed,
// or -1 when the user table cannot be read.
int hash_plain_passwords(Database& db);

}  // namespace orvane
