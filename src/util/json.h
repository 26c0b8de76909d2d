#pragma once
#include <nlohmann/json.hpp>

namespace orvane {
// Ordered maps everywhere: stores and replies keep their key order.
using Json = nlohmann::ordered_json;
}  // namespace orvane
