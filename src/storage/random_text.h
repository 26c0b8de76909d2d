#pragma once
#include <string>

namespace orvane {

// count ASCII letters: mode 0 lower case, 1 upper case, 2 alternating
// (lower first). count <= 0 gives "".
std::string random_letters(int count, int mode);

}  // namespace orvane
