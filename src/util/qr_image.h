#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane {

// A 24-bit BMP of exactly width × height pixels (not positive → 100) holding
// the text's QR symbol, scaled to whole pixels per module and centred with a
// quiet zone of at least two modules. Colours are 0xRRGGBB.
Result<std::string> draw_qr_code(std::string_view text, std::string_view level, int width = 100, int height = 100,
                                 std::uint32_t background = 0xffffff, std::uint32_t module_colour = 0);

// A greyscale PNG of the text's QR symbol: module_pixels per module and a
// light border of border_modules on every side.
Result<std::string> draw_qr_png(std::string_view text, std::string_view level, int module_pixels, int border_modules);

}  // namespace orvane
