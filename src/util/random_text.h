#pragma once
#include <cstddef>
#include <string>

namespace orvane {

// count ASCII letters: mode 0 lower case, 1 upper case, 2 alternating
// (lower first). count <= 0 gives "".
std::string random_letters(int count, int mode);

// count characters of upper-case letters and digits from the system's
// generator. count <= 0 gives "".
std::string random_upper_alnum(int count);

// bytes random bytes from the system's generator as lower-case hex
// (session ids, reset tokens, temporary file names).
std::string random_hex(std::size_t bytes);

}  // namespace orvane
