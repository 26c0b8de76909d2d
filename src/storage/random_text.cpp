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
  for (int i = 1; i <= count; ++i) {
    bool upper = mode == 1 || (mode == 2 && i % 2 == 0);
    char base = upper ? 'A' : 'a';
    out.push_back(static_cast<char>(base + randombytes_uniform(26)));
  }
  return out;
}

}  // namespace orvane
