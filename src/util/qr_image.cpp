/*
 * Renders the symbol from encode_qr as image bytes in a string, either a BMP assembled by hand or
 * a greyscale PNG written through libpng. Both renderers walk the output pixels and map each one
 * back to a module by integer division. For the BMP the canvas is given and the scale follows from
 * it, while for the PNG the module size is given and the canvas follows. A refusal from encode_qr
 * is passed on to the caller.
 */
#include "util/qr_image.h"

#include <png.h>

#include <vector>

#include "util/qr_code.h"

namespace orvane {
namespace {

// Lowest byte first, as BMP headers need it: 54 in four bytes becomes 36 00 00 00 in hex.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// libpng calls this with each piece of output; the io pointer is the string registered through
// png_set_write_fn.
void append_png(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

}  // namespace

Result<std::string> draw_qr_code(std::string_view text, std::string_view level, int width, int height,
                                 std::uint32_t background, std::uint32_t module_colour) {
  if (width <= 0) width = 100;
  if (height <= 0) height = 100;
  auto symbol = encode_qr(text, level);
  if (!symbol) return symbol.failure();
  const int n = symbol->size;
  // Two modules of quiet zone on each side at the very least.
  if (width < n + 4 || height < n + 4) return fail(kInvalid, "图片尺寸过小，容纳不下二维码");
  // Dividing by n + 4 reserves the quiet zone: 21 modules on 100 × 100 pixels give scale 100 / 25
  // = 4 and left = (100 - 84) / 2 = 8, two modules.
  const int scale = std::min(width / (n + 4), height / (n + 4));
  const int left = (width - n * scale) / 2;
  const int top = (height - n * scale) / 2;

  // BMP rows are padded to a multiple of four bytes: width 101 gives (303 + 3) / 4 * 4 = 304.
  const std::uint32_t row_bytes = (static_cast<std::uint32_t>(width) * 3 + 3) / 4 * 4;
  const std::uint32_t pixel_bytes = row_bytes * static_cast<std::uint32_t>(height);
  std::string bmp;
  bmp.reserve(54 + pixel_bytes);
  bmp += "BM";
  put_le(bmp, 54 + pixel_bytes, 4);
  put_le(bmp, 0, 4);
  put_le(bmp, 54, 4);  // pixels follow the two headers
  put_le(bmp, 40, 4);
  put_le(bmp, static_cast<std::uint32_t>(width), 4);
  put_le(bmp, static_cast<std::uint32_t>(height), 4);  // positive: rows stored bottom-up
  put_le(bmp, 1, 2);
  put_le(bmp, 24, 2);
  put_le(bmp, 0, 4);  // uncompressed
  put_le(bmp, pixel_bytes, 4);
  put_le(bmp, 2835, 4);  // 72 dpi
  put_le(bmp, 2835, 4);
  put_le(bmp, 0, 4);
  put_le(bmp, 0, 4);
  for (int y = height - 1; y >= 0; --y) {
    const std::size_t start = bmp.size();
    for (int x = 0; x < width; ++x) {
      const int row = y - top, column = x - left;
      // The sign tests come before the division because -1 / scale truncates to 0 and would pass
      // for the first module.
      const bool dark = row >= 0 && column >= 0 && row < n * scale && column < n * scale &&
                        symbol->dark(row / scale, column / scale);
      const std::uint32_t colour = dark ? module_colour : background;
      // Stored as blue, green, red, so 0xRRGGBB goes out from its low byte up.
      bmp.push_back(static_cast<char>(colour & 0xff));
      bmp.push_back(static_cast<char>((colour >> 8) & 0xff));
      bmp.push_back(static_cast<char>((colour >> 16) & 0xff));
    }
    bmp.append(row_bytes - (bmp.size() - start), '\0');
  }
  return bmp;
}

Result<std::string> draw_qr_png(std::string_view text, std::string_view level, int module_pixels, int border_modules) {
  auto symbol = encode_qr(text, level);
  if (!symbol) return symbol.failure();
  const int side = (symbol->size + 2 * border_modules) * module_pixels;

  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail(kInternal, "生成失败，图片编码出错");
  }
  std::vector<png_byte> line(static_cast<std::size_t>(side));
  // libpng reports errors by jumping back here, so this must precede the writing calls. line is
  // built before it so that the jump does not skip its destructor.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail(kInternal, "生成失败，图片编码出错");
  }
  png_set_write_fn(png, &out, append_png, nullptr);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < side; ++y) {
    // Dividing before subtracting makes border pixels negative, hence light: with 4 pixels per
    // module and a border of 2, y = 7 gives -1 and y = 8 gives row 0.
    const int row = y / module_pixels - border_modules;
    for (int x = 0; x < side; ++x) {
      const int column = x / module_pixels - border_modules;
      const bool dark = row >= 0 && column >= 0 && row < symbol->size && column < symbol->size &&
                        symbol->dark(row, column);
      line[x] = dark ? 0 : 255;
    }
    png_write_row(png, line.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace orvane
