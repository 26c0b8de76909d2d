#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvane {

enum class QrLevel { L, M, Q, H };

// A finished symbol: size × size modules, true = dark, row by row.
struct QrMatrix {
  int version = 0;
  int size = 0;
  std::vector<bool> modules;
  bool dark(int row, int column) const { return modules[static_cast<std::size_t>(row) * size + column]; }
};

// The level letter (either case); a refusal for anything else.
Result<QrLevel> qr_level_of(std::string_view letter);

// Encodes the text's bytes (UTF-8) in the smallest version that holds them,
// numeric, alphanumeric or byte mode as the text allows, with the mask of
// lowest penalty. Refuses a blank text and one beyond version 40.
Result<QrMatrix> encode_qr(std::string_view text, std::string_view level);

// Building blocks, exposed so they can be checked on their own.
std::vector<std::uint8_t> reed_solomon_remainder(const std::vector<std::uint8_t>& data, int ec_length);
// The 15 format bits (error level and mask, BCH-protected and masked).
std::uint32_t qr_format_bits(QrLevel level, int mask);
// The mask-selection penalty of a symbol: size × size bytes of 0 (light) or 1 (dark).
long qr_penalty(const std::vector<std::uint8_t>& modules, int size);
// The 18 version bits of versions 7 and up.
std::uint32_t qr_version_bits(int version);

}  // namespace orvane
