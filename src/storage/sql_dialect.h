#pragma once
#include <string>
#include <string_view>

namespace orvane {

// PostgreSQL numbers its parameters: each "?" outside quotes, quoted names
// and comments becomes "$1", "$2", ... in order; "?3" (SQLite's numbered
// form) becomes "$3". Texts without "?" come back unchanged.
std::string numbered_placeholders(std::string_view sql);

}  // namespace orvane
