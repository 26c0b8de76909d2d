/*
 * Builds random strings from libsodium's generator. The letter and alphanumeric functions avoid
 * favouring some characters in different ways: one discards unsuitable bytes itself, the other
 * leaves that to randombytes_uniform.
 */
#include "util/random_text.h"

#include <sodium.h>

#include <stdexcept>

namespace orvane {
namespace {

// The local static runs sodium_init once, even when first calls coincide; a result of 1 means
// already initialised, hence >= 0.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::string random_letters(int count, int mode) {
  if (count <= 0) return {};
  sodium_ready();
  std::string out;
  out.reserve(static_cast<std::size_t>(count));
  // One call to the system's generator for all letters; bytes of 234 and
  // above are dropped so that every letter stays equally likely.
  unsigned char pool[64];
  // Starts as used up, so the first pass fills the pool.
  std::size_t used = sizeof pool;
  for (int i = 1; i <= count;) {
    if (used == sizeof pool) {
      randombytes_buf(pool, sizeof pool);
      used = 0;
    }
    const unsigned char byte = pool[used++];
    // 234 is 9 × 26, so the bytes kept hit each letter nine times. A dropped byte leaves i alone,
    // which keeps the length and the alternation of mode 2 intact.
    if (byte >= 234) continue;
    const bool upper = mode == 1 || (mode == 2 && i % 2 == 0);
    out.push_back(static_cast<char>((upper ? 'A' : 'a') + byte % 26));
    ++i;
  }
  return out;
}

std::string random_upper_alnum(int count) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr unsigned kSize = sizeof kAlphabet - 1;
  if (count <= 0) return {};
  if (!sodium_ready()) throw std::runtime_error("libsodium could not be initialised");
  std::string out;
  out.reserve(static_cast<std::size_t>(count));
  while (out.size() < static_cast<std::size_t>(count))
    out.push_back(kAlphabet[randombytes_uniform(kSize)]);
  return out;
}

std::string random_hex(std::size_t bytes) {
  if (!sodium_ready()) throw std::runtime_error("libsodium could not be initialised");
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // One extra byte for the terminating zero sodium_bin2hex writes, removed again below.
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  out.pop_back();
  return out;
}

}  // namespace orvane
