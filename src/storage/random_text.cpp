#include "storage/random_text.h"

#include <sodium.h>

namespace orvane {
namespace {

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
  std::size_t used = sizeof pool;
  for (int i = 1; i <= count;) {
    if (used == sizeof pool) {
      randombytes_buf(pool, sizeof pool);
      used = 0;
    }
    const unsigned char byte = pool[used++];
    if (byte >= 234) continue;
    const bool upper = mode == 1 || (mode == 2 && i % 2 == 0);
    out.push_back(static_cast<char>((upper ? 'A' : 'a') + byte % 26));
    ++i;
  }
  return out;
}

}  // namespace orvane
