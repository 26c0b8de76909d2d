#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/qr_code.h"
#include "util/qr_image.h"
#include "util/random_text.h"

namespace orvane {
namespace {

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int length) {
  std::uint32_t value = 0;
  for (int i = length - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// What an independent reader makes of the image.
std::string scan(const std::string& image, const std::string& extension) {
  const auto file = std::filesystem::temp_directory_path() / ("qr-" + random_hex(8) + extension);
  std::ofstream(file, std::ios::binary) << image;
  std::string text;
  if (FILE* pipe = popen(("zbarimg --raw -q " + file.string() + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    pclose(pipe);
  }
  std::filesystem::remove(file);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Symbols whose four penalty rules can be counted by hand.
TEST(QrCode, PenaltyCountsRunsBlocksFinderLikesAndBalance) {
  auto filled = [](int size, auto dark) {
    std::vector<std::uint8_t> modules(static_cast<std::size_t>(size) * size);
    for (int row = 0; row < size; ++row)
      for (int column = 0; column < size; ++column) modules[row * size + column] = dark(row, column) ? 1 : 0;
    return modules;
  };
  // 42 lines of one run of 21 (19 each), 400 uniform 2×2 blocks (3 each), all light (100).
  EXPECT_EQ(qr_penalty(filled(21, [](int, int) { return false; }), 21), 42 * 19 + 400 * 3 + 100);
  // A checkerboard: no runs, no blocks, 221 of 441 dark.
  EXPECT_EQ(qr_penalty(filled(21, [](int r, int c) { return (r + c) % 2 == 0; }), 21), 0);
  // Every row 0000 1 0 111 0 1 0000: the finder-like pattern with four light
  // modules on both sides (80 a row); columns are runs of 15 (13 each); eight
  // uniform blocks between each pair of rows; a third dark (30).
  const std::string line = "000010111010000";
  EXPECT_EQ(qr_penalty(filled(15, [&](int, int c) { return line[c] == '1'; }), 15), 15 * 80 + 15 * 13 + 14 * 8 * 3 + 30);
  // The pattern squeezed against the edge has no room for the light modules.
  const std::string edge = "101110100001111";
  // Rows: runs 1,1,3,1,1,4,4 — only the "after" form fits (40); runs of 4
  // score nothing; 2 + 3 + 3 uniform blocks per pair of rows; 9 of 15 dark (20).
  EXPECT_EQ(qr_penalty(filled(15, [&](int, int c) { return edge[c] == '1'; }), 15),
            15 * 40 + 15 * 13 + 14 * 8 * 3 + 20);
}

TEST(QrCode, ReedSolomonMatchesPublishedHelloWorldCodewords) {
  const std::vector<std::uint8_t> data{32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17};
  const std::vector<std::uint8_t> expected{196, 35, 39, 119, 235, 215, 231, 226, 93, 23};
  EXPECT_EQ(reed_solomon_remainder(data, 10), expected);
}

TEST(QrCode, FormatAndVersionBits) {
  struct Case {
    QrLevel level;
    int mask;
    std::uint32_t bits;
  };
  for (const Case& c : {Case{QrLevel::M, 0, 0b101010000010010}, Case{QrLevel::L, 0, 0b111011111000100},
                        Case{QrLevel::H, 7, 0b000100000111011}, Case{QrLevel::Q, 3, 0b011101000000110}})
    EXPECT_EQ(qr_format_bits(c.level, c.mask), c.bits) << static_cast<int>(c.level) << " mask " << c.mask;
  EXPECT_EQ(qr_version_bits(7), 0b000111110010010100u);
  EXPECT_EQ(qr_version_bits(40), 0b101000110001101001u);
}

TEST(QrCode, EncodedTextsScanBack) {
  struct Case {
    std::string text;
    std::string level;
    int expected_version;
  };
  const std::vector<Case> cases{
      {"HELLO WORLD", "M", 1},
      {"https://shop.example/api/order?id=42&pay=1", "m", 0},
      {"二维码付款 测试", "Q", 0},
      {"https://qr.alipay.com/bax01234中", "M", 0},  // short mixed text: read as UTF-8, not guessed
      {"7", "H", 1},
      {"01234567890123456789012345678901234567", "L", 0},
      {"PAY $12.50 /NOW: 100% +A-B*", "H", 0},
      {std::string(300, 'k'), "Q", 0},
      {std::string(1500, 'q'), "M", 32},
      {std::string(2331, 'x'), "M", 40},
  };
  for (const Case& c : cases) {
    auto symbol = encode_qr(c.text, c.level);
    ASSERT_TRUE(symbol) << c.text.substr(0, 40) << ": " << symbol.failure().message;
    EXPECT_EQ(symbol->size, 17 + 4 * symbol->version);
    if (c.expected_version) EXPECT_EQ(symbol->version, c.expected_version);
    const int side = (symbol->size + 4) * 4;
    auto bmp = draw_qr_code(c.text, c.level, side, side, 0xffffff, 0);
    ASSERT_TRUE(bmp);
    EXPECT_TRUE(scan(*bmp, ".bmp") == c.text) << c.text.substr(0, 40);
    auto png = draw_qr_png(c.text, c.level, 4, 4);
    ASSERT_TRUE(png);
    EXPECT_TRUE(scan(*png, ".png") == c.text) << c.text.substr(0, 40);
  }
}

// Version 1 at level L holds 41 digits, 25 alphanumeric characters or 17 bytes;
// one more of each needs version 2, so the version shows which mode was chosen.
TEST(QrCode, ModeFollowsTheCharactersUsed) {
  struct Case {
    std::string text;
    int version;
  };
  const std::string alphanumeric = "AB CD$%*+-./:0123456789XY";
  for (const Case& c : {Case{std::string(41, '9'), 1}, Case{std::string(42, '9'), 2}, Case{alphanumeric, 1},
                        Case{alphanumeric + "Z", 2}, Case{std::string(17, 'a'), 1}, Case{std::string(18, 'a'), 2},
                        Case{std::string(40, '9') + "a", 3}}) {
    auto symbol = encode_qr(c.text, "L");
    ASSERT_TRUE(symbol) << c.text;
    EXPECT_EQ(symbol->version, c.version) << c.text;
  }
}

TEST(QrCode, RefusalsCarryTheirMessages) {
  struct Case {
    std::string text;
    std::string level;
    std::string message;
  };
  for (const Case& c : {Case{" \t ", "M", "没有编码内容"}, Case{"", "M", "没有编码内容"},
                        Case{"abc", "X", "容错等级必须为L、M、Q、H四个之一。"},
                        Case{std::string(2332, 'x'), "M", "要添加信息过多"}}) {
    auto symbol = encode_qr(c.text, c.level);
    ASSERT_FALSE(symbol) << c.text.substr(0, 20);
    EXPECT_EQ(symbol.failure().message, c.message);
    auto bmp = draw_qr_code(c.text, c.level, 200, 200);
    ASSERT_FALSE(bmp);
    EXPECT_EQ(bmp.failure().message, c.message);
  }
}

TEST(QrCode, BmpHeaderAndCentring) {
  auto bmp = draw_qr_code("https://shop.example/pay", "M", 200, 200, 0xffffff, 0);
  ASSERT_TRUE(bmp);
  const std::string& b = *bmp;
  ASSERT_GE(b.size(), 54u);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(little_endian(b, 2, 4), b.size());
  EXPECT_EQ(little_endian(b, 10, 4), 54u);
  EXPECT_EQ(little_endian(b, 18, 4), 200u);
  EXPECT_EQ(little_endian(b, 22, 4), 200u);
  EXPECT_EQ(little_endian(b, 28, 2), 24u);
  EXPECT_EQ(b.size(), 54u + 600u * 200u);

  // A version-2 symbol (25 modules) at 6 pixels a module leaves 25 pixels on every side;
  // its top-left finder corner is dark, the pixel just outside it light.
  auto symbol = encode_qr("https://shop.example/pay", "M");
  ASSERT_TRUE(symbol);
  ASSERT_EQ(symbol->size, 25);
  auto pixel = [&](int x, int y) { return little_endian(b, 54 + (199 - y) * 600 + x * 3, 3); };
  EXPECT_EQ(pixel(25, 25), 0u);
  EXPECT_EQ(pixel(24, 25), 0xffffffu);
  EXPECT_EQ(pixel(25, 24), 0xffffffu);
  EXPECT_EQ(pixel(174, 174), symbol->dark(24, 24) ? 0u : 0xffffffu);
  EXPECT_EQ(pixel(175, 175), 0xffffffu);
}

}  // namespace
}  // namespace orvane
