#include "util/qr_code.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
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

// Every degree the block tables use (up to 30), built once.
const std::vector<std::uint8_t>& generator_of(int degree) {
  static const auto table = [] {
    std::array<std::vector<std::uint8_t>, 31> all;
    for (int d = 1; d <= 30; ++d) all[d] = generator_polynomial(d);
    return all;
  }();
  return table[degree];
}

// --- Bit stream ---

class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (size_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (size_ % 8));
      ++size_;
    }
  }
  std::size_t size() const { return size_; }
  // Whole bytes only; callers pad to a byte boundary first.
  std::vector<std::uint8_t> bytes() const { return {bytes_.begin(), bytes_.begin() + static_cast<long>(size_ / 8)}; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t size_ = 0;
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

// The eight mask patterns over the largest symbol, one byte per module,
// counted without division so the trials stay cheap.
constexpr int kMaxSize = 17 + 4 * kMaxVersion;
const std::array<std::vector<std::uint8_t>, 8>& mask_patterns() {
  static const auto patterns = [] {
    std::array<std::vector<std::uint8_t>, 8> all;
    for (auto& pattern : all) pattern.assign(static_cast<std::size_t>(kMaxSize) * kMaxSize, 0);
    for (int row = 0; row < kMaxSize; ++row)
      for (int column = 0; column < kMaxSize; ++column) {
        const int product = row * column;
        const bool hits[8] = {(row + column) % 2 == 0,
                              row % 2 == 0,
                              column % 3 == 0,
                              (row + column) % 3 == 0,
                              (row / 2 + column / 3) % 2 == 0,
                              product % 2 + product % 3 == 0,
                              (product % 2 + product % 3) % 2 == 0,
                              ((row + column) % 2 + product % 3) % 2 == 0};
        for (int mask = 0; mask < 8; ++mask)
          all[mask][static_cast<std::size_t>(row) * kMaxSize + column] = hits[mask] ? 1 : 0;
      }
    return all;
  }();
  return patterns;
}

class Grid {
 public:
  explicit Grid(int version)
      : version_(version), size_(size_of(version)), dark_(size_ * size_, false), reserved_(size_ * size_, false) {
    draw_function_patterns();
    free_.resize(reserved_.size());
    for (std::size_t i = 0; i < reserved_.size(); ++i) free_[i] = reserved_[i] ^ 1;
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

  // Writes the masked modules into out (size × size bytes).
  void masked(int mask, std::vector<std::uint8_t>& out) const {
    const std::uint8_t* pattern = mask_patterns()[mask].data();
    out.resize(dark_.size());
    for (int row = 0; row < size_; ++row) {
      const std::size_t at = index(row, 0);
      const std::uint8_t* hits = pattern + static_cast<std::size_t>(row) * kMaxSize;
      for (int column = 0; column < size_; ++column)
        out[at + column] = dark_[at + column] ^ (hits[column] & free_[at + column]);
    }
  }

  void apply_mask(int mask) {
    std::vector<std::uint8_t> out;
    masked(mask, out);
    dark_.swap(out);
  }

  void draw_format(QrLevel level, int mask) {
    draw_format_into(dark_, size_, level, mask);
    for (auto [row, column] : format_cells(size_)) reserved_[index(row, column)] = 1;
  }

  // The 15 format bits in both copies; the dark module beside them last.
  static std::array<std::pair<int, int>, 31> format_cells(int size) {
    std::array<std::pair<int, int>, 31> cells{};
    int n = 0;
    for (int i = 0; i <= 5; ++i) cells[n++] = {i, 8};
    cells[n++] = {7, 8};
    cells[n++] = {8, 8};
    cells[n++] = {8, 7};
    for (int i = 9; i < 15; ++i) cells[n++] = {8, 14 - i};
    for (int i = 0; i < 8; ++i) cells[n++] = {8, size - 1 - i};
    for (int i = 8; i < 15; ++i) cells[n++] = {size - 15 + i, 8};
    cells[n++] = {size - 8, 8};
    return cells;
  }

  static void draw_format_into(std::vector<std::uint8_t>& cells, int size, QrLevel level, int mask) {
    const std::uint32_t bits = qr_format_bits(level, mask);
    const auto where = format_cells(size);
    for (int i = 0; i < 30; ++i) {
      auto [row, column] = where[i];
      cells[static_cast<std::size_t>(row) * size + column] = (bits >> (i % 15)) & 1;
    }
    auto [row, column] = where[30];
    cells[static_cast<std::size_t>(row) * size + column] = 1;
  }

  std::vector<bool> modules() const { return {dark_.begin(), dark_.end()}; }

 private:
  std::size_t index(int row, int column) const { return static_cast<std::size_t>(row) * size_ + column; }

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
  std::vector<std::uint8_t> free_;  // 1 where data (and so the mask) goes, fixed after construction
};

// --- Penalty of a masked symbol ---
// Modules are bytes of 0 or 1, so eight of them are compared at once in a
// 64-bit word (byte k of a little-endian load is module k).

static_assert(std::endian::native == std::endian::little, "the word-wise module scans assume little-endian loads");

std::uint64_t load8(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Number of bytes that are 1 in a word of 0/1 bytes (no popcount instruction needed).
int ones(std::uint64_t bytes) { return static_cast<int>((bytes * 0x0101010101010101ull) >> 56); }

// Lengths of the runs of equal modules along one line; returns their number.
int runs_of(const std::uint8_t* line, int size, int* runs) {
  int count = 0, start = 0, i = 0;
  for (; i + 8 < size; i += 8) {
    for (std::uint64_t change = load8(line + i) ^ load8(line + i + 1); change != 0; change &= change - 1) {
      const int end = i + std::countr_zero(change) / 8 + 1;
      runs[count++] = end - start;
      start = end;
    }
  }
  for (; i + 1 < size; ++i)
    if (line[i] != line[i + 1]) {
      runs[count++] = i + 1 - start;
      start = i + 1;
    }
  runs[count++] = size - start;
  return count;
}

// Rules 1 and 3 on one row or column, from its runs.
long line_penalty(const std::uint8_t* line, int size) {
  std::array<int, 178> runs;
  const int count = runs_of(line, size, runs.data());
  long score = 0;
  for (int j = 0; j < count; ++j)
    if (runs[j] >= 5) score += runs[j] - 2;
  // Finder-like dark 1:1:3:1:1 with four light modules before or after it.
  for (int j = line[0] ? 0 : 1; j + 4 < count; j += 2) {
    if (runs[j + 1] != 1 || runs[j + 2] != 3 || runs[j + 3] != 1) continue;
    if (runs[j] == 1 && j >= 1 && runs[j - 1] >= 4) score += 40;
    if (runs[j + 4] == 1 && j + 5 < count && runs[j + 5] >= 4) score += 40;
  }
  return score;
}

// columns is scratch space for the transposed symbol.
long penalty(const std::uint8_t* modules, int size, std::vector<std::uint8_t>& columns) {
  const std::size_t n = static_cast<std::size_t>(size);
  columns.resize(n * n);
  for (std::size_t row = 0; row < n; ++row)
    for (std::size_t column = 0; column < n; ++column) columns[column * n + row] = modules[row * n + column];
  long score = 0;
  for (std::size_t i = 0; i < n; ++i) {
    score += line_penalty(modules + i * n, size);
    score += line_penalty(columns.data() + i * n, size);
  }
  constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
  long blocks = 0;
  for (std::size_t row = 0; row + 1 < n; ++row) {
    const std::uint8_t* a = modules + row * n;
    const std::uint8_t* b = a + n;
    std::size_t column = 0;
    for (; column + 9 <= n; column += 8) {
      const std::uint64_t differ = (load8(a + column) ^ load8(a + column + 1)) | (load8(a + column) ^ load8(b + column)) |
                                   (load8(b + column) ^ load8(b + column + 1));
      blocks += ones(~differ & kLowBits);
    }
    for (; column + 1 < n; ++column)
      blocks += ((a[column] ^ a[column + 1]) | (a[column] ^ b[column]) | (b[column] ^ b[column + 1])) == 0;
  }
  score += 3 * blocks;
  const long total = static_cast<long>(n * n);
  long dark = 0, i = 0;
  for (; i + 8 <= total; i += 8) dark += ones(load8(modules + i));
  for (; i < total; ++i) dark += modules[i];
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
  if (ec_length <= 0) return {};
  const Galois& gf = galois();
  std::vector<std::uint8_t> own;
  const auto& generator = ec_length <= 30 ? generator_of(ec_length) : (own = generator_polynomial(ec_length));
  std::vector<std::uint8_t> remainder(ec_length, 0);
  for (std::uint8_t byte : data) {
    const std::uint8_t factor = byte ^ remainder.front();
    std::copy(remainder.begin() + 1, remainder.end(), remainder.begin());
    remainder.back() = 0;
    if (factor == 0) continue;
    const int log_factor = gf.log[factor];
    for (int i = 0; i < ec_length; ++i)
      if (generator[i] != 0) remainder[i] ^= gf.exp[gf.log[generator[i]] + log_factor];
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

long qr_penalty(const std::vector<std::uint8_t>& modules, int size) {
  std::vector<std::uint8_t> columns;
  return penalty(modules.data(), size, columns);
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
  std::vector<std::uint8_t> trial, columns;
  for (int mask = 0; mask < 8; ++mask) {
    grid.masked(mask, trial);
    Grid::draw_format_into(trial, grid.size(), *level, mask);
    const long score = penalty(trial.data(), grid.size(), columns);
    if (score < best_score) best_score = score, best_mask = mask;
  }
  grid.apply_mask(best_mask);
  grid.draw_format(*level, best_mask);
  return QrMatrix{version, grid.size(), grid.modules()};
}

}  // namespace orvane
