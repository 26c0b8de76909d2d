#include "util/qr_code.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace orvane {
namespace {

constexpr int kMaxVersion = 40;

// Error-correction codewords per block, by level (L, M, Q, H) and version.
constexpr std::array<std::array<int, 40>, 4> kEcPerBlock{{
    {7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
}};

// Number of error-correction blocks, by level and version.
constexpr std::array<std::array<int, 40>, 4> kBlockCount{{
    {1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
}};

constexpr std::string_view kAlphanumeric = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

enum class Mode { Numeric, Alphanumeric, Byte };

int level_index(QrLevel level) { return static_cast<int>(level); }

// --- GF(256) with the polynomial x^8 + x^4 + x^3 + x^2 + 1 ---

struct Galois {
  std::array<std::uint8_t, 512> exp{};
  std::array<int, 256> log{};
  Galois() {
    int value = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = static_cast<std::uint8_t>(value);
      log[value] = i;
      value <<= 1;
      if (value & 0x100) value ^= 0x11d;
    }
    for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
  }
  std::uint8_t multiply(std::uint8_t a, std::uint8_t b) const {
    if (a == 0 || b == 0) return 0;
    return exp[log[a] + log[b]];
  }
};

const Galois& galois() {
  static const Galois field;
  return field;
}

// Coefficients of (x - a^0)(x - a^1)...(x - a^(n-1)), highest power first,
// the leading 1 left out.
std::vector<std::uint8_t> generator_polynomial(int degree) {
  const Galois& gf = galois();
  std::vector<std::uint8_t> poly{1};
  for (int i = 0; i < degree; ++i) {
    std::vector<std::uint8_t> next(poly.size() + 1, 0);
    for (std::size_t j = 0; j < poly.size(); ++j) {
      next[j] ^= poly[j];
      next[j + 1] ^= gf.multiply(poly[j], gf.exp[i]);
    }
    poly = std::move(next);
  }
  poly.erase(poly.begin());
  return poly;
}

// --- Bit stream ---

class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
  }
  std::size_t size() const { return bits_.size(); }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out(bits_.size() / 8, 0);
    for (std::size_t i = 0; i < out.size() * 8; ++i)
      if (bits_[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return out;
  }

 private:
  std::vector<bool> bits_;
};

Mode mode_of(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return Mode::Numeric;
  if (std::all_of(text.begin(), text.end(), [](char c) { return kAlphanumeric.find(c) != std::string_view::npos; }))
    return Mode::Alphanumeric;
  return Mode::Byte;
}

int count_bits(Mode mode, int version) {
  const int band = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  switch (mode) {
    case Mode::Numeric:
      return std::array{10, 12, 14}[band];
    case Mode::Alphanumeric:
      return std::array{9, 11, 13}[band];
    case Mode::Byte:
      break;
  }
  return std::array{8, 16, 16}[band];
}

// Bits of the data itself, without mode indicator and count.
std::size_t payload_bits(Mode mode, std::size_t length) {
  switch (mode) {
    case Mode::Numeric:
      return length / 3 * 10 + std::array<std::size_t, 3>{0, 4, 7}[length % 3];
    case Mode::Alphanumeric:
      return length / 2 * 11 + (length % 2) * 6;
    case Mode::Byte:
      break;
  }
  return length * 8;
}

void write_payload(BitWriter& out, Mode mode, std::string_view text) {
  switch (mode) {
    case Mode::Numeric:
      for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t take = std::min<std::size_t>(3, text.size() - i);
        out.put(static_cast<std::uint32_t>(std::stoi(std::string(text.substr(i, take)))),
                std::array{0, 4, 7, 10}[take]);
      }
      return;
    case Mode::Alphanumeric:
      for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto first = static_cast<std::uint32_t>(kAlphanumeric.find(text[i]));
        if (i + 1 < text.size())
          out.put(first * 45 + static_cast<std::uint32_t>(kAlphanumeric.find(text[i + 1])), 11);
        else
          out.put(first, 6);
      }
      return;
    case Mode::Byte:
      for (char c : text) out.put(static_cast<unsigned char>(c), 8);
      return;
  }
}

std::uint32_t mode_indicator(Mode mode) {
  switch (mode) {
    case Mode::Numeric:
      return 0b0001;
    case Mode::Alphanumeric:
      return 0b0010;
    case Mode::Byte:
      break;
  }
  return 0b0100;
}

// --- Symbol layout ---

int size_of(int version) { return 17 + 4 * version; }

std::vector<int> alignment_centres(int version) {
  if (version == 1) return {};
  const int count = version / 7 + 2;
  const int last = size_of(version) - 7;
  // Spacing is even and equal between all but the first pair; version 32 is the
  // one case where the rounding rule gives a wider step than the symbol uses.
  const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
  std::vector<int> centres(count);
  centres[0] = 6;
  for (int i = count - 1, position = last; i >= 1; --i, position -= step) centres[i] = position;
  return centres;
}

class Grid {
 public:
  explicit Grid(int version)
      : version_(version), size_(size_of(version)), dark_(size_ * size_, false), reserved_(size_ * size_, false) {
    draw_function_patterns();
  }

  int size() const { return size_; }
  bool reserved(int row, int column) const { return reserved_[index(row, column)]; }
  bool dark(int row, int column) const { return dark_[index(row, column)]; }
  void set(int row, int column, bool dark) { dark_[index(row, column)] = dark; }
  void set_function(int row, int column, bool dark) {
    dark_[index(row, column)] = dark;
    reserved_[index(row, column)] = true;
  }
  std::size_t free_modules() const { return static_cast<std::size_t>(std::count(reserved_.begin(), reserved_.end(), 0)); }

  void place_data(const std::vector<std::uint8_t>& codewords) {
    std::size_t bit = 0;
    const std::size_t total = codewords.size() * 8;
    bool upward = true;
    for (int right = size_ - 1; right >= 1; right -= 2) {
      if (right == 6) right = 5;  // the vertical timing column is skipped whole
      for (int step = 0; step < size_; ++step) {
        const int row = upward ? size_ - 1 - step : step;
        for (int column : {right, right - 1}) {
          if (reserved(row, column)) continue;
          const bool value = bit < total && ((codewords[bit / 8] >> (7 - bit % 8)) & 1) != 0;
          set(row, column, value);
          ++bit;
        }
      }
      upward = !upward;
    }
  }

  void apply_mask(int mask) {
    for (int row = 0; row < size_; ++row)
      for (int column = 0; column < size_; ++column)
        if (!reserved(row, column) && mask_hits(mask, row, column)) dark_[index(row, column)] = !dark(row, column);
  }

  void draw_format(QrLevel level, int mask) {
    const std::uint32_t bits = qr_format_bits(level, mask);
    auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
    // Copy beside the top-left finder.
    for (int i = 0; i <= 5; ++i) set_function(i, 8, bit(i));
    set_function(7, 8, bit(6));
    set_function(8, 8, bit(7));
    set_function(8, 7, bit(8));
    for (int i = 9; i < 15; ++i) set_function(8, 14 - i, bit(i));
    // Copy split between the other two finders.
    for (int i = 0; i < 8; ++i) set_function(8, size_ - 1 - i, bit(i));
    for (int i = 8; i < 15; ++i) set_function(size_ - 15 + i, 8, bit(i));
    set_function(size_ - 8, 8, true);
  }

  const std::vector<std::uint8_t>& cells() const { return dark_; }
  std::vector<bool> modules() const { return {dark_.begin(), dark_.end()}; }

 private:
  std::size_t index(int row, int column) const { return static_cast<std::size_t>(row) * size_ + column; }

  static bool mask_hits(int mask, int row, int column) {
    switch (mask) {
      case 0: return (row + column) % 2 == 0;
      case 1: return row % 2 == 0;
      case 2: return column % 3 == 0;
      case 3: return (row + column) % 3 == 0;
      case 4: return (row / 2 + column / 3) % 2 == 0;
      case 5: return (row * column) % 2 + (row * column) % 3 == 0;
      case 6: return ((row * column) % 2 + (row * column) % 3) % 2 == 0;
      default: return ((row + column) % 2 + (row * column) % 3) % 2 == 0;
    }
  }

  void draw_finder(int top, int left) {
    for (int dr = -1; dr <= 7; ++dr)
      for (int dc = -1; dc <= 7; ++dc) {
        const int row = top + dr, column = left + dc;
        if (row < 0 || row >= size_ || column < 0 || column >= size_) continue;
        const int ring = std::max(std::abs(dr - 3), std::abs(dc - 3));
        set_function(row, column, ring != 2 && ring != 4);  // ring 4 is the light separator
      }
  }

  void draw_function_patterns() {
    for (int i = 0; i < size_; ++i) {
      set_function(6, i, i % 2 == 0);
      set_function(i, 6, i % 2 == 0);
    }
    draw_finder(0, 0);
    draw_finder(0, size_ - 7);
    draw_finder(size_ - 7, 0);
    const auto centres = alignment_centres(version_);
    const int last = centres.empty() ? 0 : centres.back();
    for (int row : centres)
      for (int column : centres) {
        // The three corners hold finders; the rest may cross the timing lines.
        if ((row == 6 && column == 6) || (row == 6 && column == last) || (row == last && column == 6)) continue;
        for (int dr = -2; dr <= 2; ++dr)
          for (int dc = -2; dc <= 2; ++dc)
            set_function(row + dr, column + dc, std::max(std::abs(dr), std::abs(dc)) != 1);
      }
    // Reserve the format areas now; their bits depend on the mask chosen later.
    draw_format(QrLevel::M, 0);
    if (version_ >= 7) {
      const std::uint32_t bits = qr_version_bits(version_);
      for (int i = 0; i < 18; ++i) {
        const bool value = ((bits >> i) & 1) != 0;
        const int a = size_ - 11 + i % 3, b = i / 3;
        set_function(b, a, value);
        set_function(a, b, value);
      }
    }
  }

  int version_;
  int size_;
  // Bytes rather than bits: the mask trials read every module many times.
  std::vector<std::uint8_t> dark_;
  std::vector<std::uint8_t> reserved_;
};

// --- Penalty of a masked symbol ---

long line_penalty(const std::vector<std::uint8_t>& line) {
  long score = 0;
  std::size_t run = 1;
  for (std::size_t i = 1; i <= line.size(); ++i) {
    if (i < line.size() && line[i] == line[i - 1]) {
      ++run;
      continue;
    }
    if (run >= 5) score += 3 + static_cast<long>(run - 5);
    run = 1;
  }
  // Finder-like 1:1:3:1:1 with four light modules on one side.
  static constexpr std::array<std::uint8_t, 11> kBefore{0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1};
  static constexpr std::array<std::uint8_t, 11> kAfter{1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0};
  for (std::size_t i = 0; i + 11 <= line.size(); ++i) {
    if (std::equal(kBefore.begin(), kBefore.end(), line.begin() + static_cast<long>(i))) score += 40;
    if (std::equal(kAfter.begin(), kAfter.end(), line.begin() + static_cast<long>(i))) score += 40;
  }
  return score;
}

long penalty(const std::vector<std::uint8_t>& modules, int size) {
  auto at = [&](int row, int column) { return modules[static_cast<std::size_t>(row) * size + column]; };
  long score = 0;
  std::vector<std::uint8_t> line(size);
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) line[column] = at(row, column);
    score += line_penalty(line);
  }
  for (int column = 0; column < size; ++column) {
    for (int row = 0; row < size; ++row) line[row] = at(row, column);
    score += line_penalty(line);
  }
  for (int row = 0; row + 1 < size; ++row)
    for (int column = 0; column + 1 < size; ++column) {
      const bool v = at(row, column);
      if (at(row, column + 1) == v && at(row + 1, column) == v && at(row + 1, column + 1) == v) score += 3;
    }
  const long dark = std::count(modules.begin(), modules.end(), 1);
  const long total = static_cast<long>(size) * size;
  const long deviation = std::labs(dark * 100 - total * 50);  // in hundredths of a percent step
  score += deviation / (total * 5) * 10;
  return score;
}

// --- Codewords ---

std::vector<std::uint8_t> interleave(const std::vector<std::uint8_t>& data, int version, QrLevel level,
                                     std::size_t raw_codewords) {
  const int blocks = kBlockCount[level_index(level)][version - 1];
  const int ec_length = kEcPerBlock[level_index(level)][version - 1];
  const std::size_t short_blocks = blocks - raw_codewords % blocks;
  const std::size_t short_data = raw_codewords / blocks - ec_length;
  std::vector<std::vector<std::uint8_t>> data_blocks, ec_blocks;
  std::size_t offset = 0;
  for (int b = 0; b < blocks; ++b) {
    const std::size_t length = short_data + (static_cast<std::size_t>(b) < short_blocks ? 0 : 1);
    data_blocks.emplace_back(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + length));
    ec_blocks.push_back(reed_solomon_remainder(data_blocks.back(), ec_length));
    offset += length;
  }
  std::vector<std::uint8_t> out;
  out.reserve(raw_codewords);
  for (std::size_t i = 0; i <= short_data; ++i)
    for (const auto& block : data_blocks)
      if (i < block.size()) out.push_back(block[i]);
  for (int i = 0; i < ec_length; ++i)
    for (const auto& block : ec_blocks) out.push_back(block[i]);
  return out;
}

// Counted once from the laid-out function patterns of every version.
std::size_t raw_codewords_of(int version) {
  static const auto counts = [] {
    std::array<std::size_t, kMaxVersion + 1> table{};
    for (int v = 1; v <= kMaxVersion; ++v) table[v] = Grid(v).free_modules() / 8;
    return table;
  }();
  return counts[version];
}

std::size_t data_codewords_of(int version, QrLevel level) {
  return raw_codewords_of(version) -
         static_cast<std::size_t>(kBlockCount[level_index(level)][version - 1]) *
             kEcPerBlock[level_index(level)][version - 1];
}

}  // namespace

std::vector<std::uint8_t> reed_solomon_remainder(const std::vector<std::uint8_t>& data, int ec_length) {
  const Galois& gf = galois();
  const auto generator = generator_polynomial(ec_length);
  std::vector<std::uint8_t> remainder(ec_length, 0);
  for (std::uint8_t byte : data) {
    const std::uint8_t factor = byte ^ remainder.front();
    remainder.erase(remainder.begin());
    remainder.push_back(0);
    for (int i = 0; i < ec_length; ++i) remainder[i] ^= gf.multiply(generator[i], factor);
  }
  return remainder;
}

namespace {
// Remainder of value × x^(degree of generator) divided by generator, over GF(2).
std::uint32_t bch_remainder(std::uint32_t value, std::uint32_t generator, int generator_degree) {
  std::uint32_t shifted = value << generator_degree;
  for (int bit = 31; bit >= generator_degree; --bit)
    if (shifted & (1u << bit)) shifted ^= generator << (bit - generator_degree);
  return shifted;
}
}  // namespace

std::uint32_t qr_format_bits(QrLevel level, int mask) {
  static constexpr std::array<std::uint32_t, 4> kLevelBits{0b01, 0b00, 0b11, 0b10};
  const std::uint32_t data = kLevelBits[level_index(level)] << 3 | static_cast<std::uint32_t>(mask);
  return ((data << 10) | bch_remainder(data, 0b10100110111, 10)) ^ 0b101010000010010;
}

std::uint32_t qr_version_bits(int version) {
  const auto data = static_cast<std::uint32_t>(version);
  return (data << 12) | bch_remainder(data, 0b1111100100101, 12);
}

Result<QrLevel> qr_level_of(std::string_view letter) {
  if (letter.size() == 1) {
    switch (letter[0]) {
      case 'L': case 'l': return QrLevel::L;
      case 'M': case 'm': return QrLevel::M;
      case 'Q': case 'q': return QrLevel::Q;
      case 'H': case 'h': return QrLevel::H;
      default: break;
    }
  }
  return fail(kInvalid, "容错等级必须为L、M、Q、H四个之一。");
}

Result<QrMatrix> encode_qr(std::string_view text, std::string_view level_letter) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
    return fail(kInvalid, "没有编码内容");
  auto level = qr_level_of(level_letter.empty() ? "L" : level_letter);
  if (!level) return level.failure();

  const Mode mode = mode_of(text);
  // Bytes beyond ASCII are announced as UTF-8 (ECI 26), so scanners do not
  // guess another character set for short texts.
  const bool utf8_eci =
      mode == Mode::Byte && std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
  const std::size_t eci_bits = utf8_eci ? 12 : 0;
  int version = 0;
  for (int v = 1; v <= kMaxVersion && version == 0; ++v) {
    const std::size_t needed = eci_bits + 4 + count_bits(mode, v) + payload_bits(mode, text.size());
    if (text.size() < (1u << count_bits(mode, v)) && needed <= data_codewords_of(v, *level) * 8) version = v;
  }
  if (version == 0) return fail(kInvalid, "要添加信息过多");

  const std::size_t capacity_bits = data_codewords_of(version, *level) * 8;
  BitWriter bits;
  if (utf8_eci) {
    bits.put(0b0111, 4);
    bits.put(26, 8);
  }
  bits.put(mode_indicator(mode), 4);
  bits.put(static_cast<std::uint32_t>(text.size()), count_bits(mode, version));
  write_payload(bits, mode, text);
  bits.put(0, static_cast<int>(std::min<std::size_t>(4, capacity_bits - bits.size())));
  bits.put(0, static_cast<int>((8 - bits.size() % 8) % 8));
  for (std::uint32_t pad = 0xEC; bits.size() < capacity_bits; pad ^= 0xEC ^ 0x11) bits.put(pad, 8);

  Grid grid(version);
  grid.place_data(interleave(bits.bytes(), version, *level, raw_codewords_of(version)));

  int best_mask = 0;
  long best_score = std::numeric_limits<long>::max();
  for (int mask = 0; mask < 8; ++mask) {
    Grid trial = grid;
    trial.apply_mask(mask);
    trial.draw_format(*level, mask);
    const long score = penalty(trial.cells(), trial.size());
    if (score < best_score) best_score = score, best_mask = mask;
  }
  grid.apply_mask(best_mask);
  grid.draw_format(*level, best_mask);
  return QrMatrix{version, grid.size(), grid.modules()};
}

}  // namespace orvane
