#include "util/encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace orvane {
namespace {

// Length of the UTF-8 sequence a lead byte starts (1 for stray bytes, so a
// bad byte is skipped on its own).
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

std::size_t gbk_sequence_length(unsigned char lead) { return lead >= 0x81 && lead <= 0xFE ? 2 : 1; }

class Converter {
 public:
  Converter(const char* to, const char* from) {
    handle_ = iconv_open(to, from);
    if (handle_ == reinterpret_cast<iconv_t>(-1) && std::strcmp(to, "CP936") == 0) handle_ = iconv_open("GBK", from);
    if (handle_ == reinterpret_cast<iconv_t>(-1) && std::strcmp(from, "CP936") == 0) handle_ = iconv_open(to, "GBK");
  }
  ~Converter() {
    if (ok()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Characters that cannot be converted become "?"; skip_length tells how
  // many input bytes such a character occupies.
  std::string convert(std::string_view input, std::size_t (*skip_length)(unsigned char)) {
    std::string out;
    if (!ok()) return std::string(input);
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    out.reserve(input.size() * 3 / 2 + 8);
    char* in_ptr = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    char buffer[4096];
    while (in_left > 0) {
      char* out_ptr = buffer;
      std::size_t out_left = sizeof(buffer);
      std::size_t rc = iconv(handle_, &in_ptr, &in_left, &out_ptr, &out_left);
      out.append(buffer, out_ptr);
      if (rc != static_cast<std::size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: replace the offending character and go on.
      out.push_back('?');
      std::size_t skip = std::min(in_left, skip_length(static_cast<unsigned char>(*in_ptr)));
      if (skip == 0) skip = 1;
      in_ptr += skip;
      in_left -= skip;
    }
    return out;
  }

 private:
  iconv_t handle_;
};

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string utf8_to_gbk(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  thread_local Converter converter("CP936", "UTF-8");
  return converter.convert(utf8, utf8_sequence_length);
}

std::string gbk_to_utf8(std::string_view gbk) {
  if (is_ascii(gbk)) return std::string(gbk);
  thread_local Converter converter("UTF-8", "CP936");
  return converter.convert(gbk, gbk_sequence_length);
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && code < 0x800) || (len == 4 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

std::size_t gbk_length(std::string_view utf8) {
  if (is_ascii(utf8)) return utf8.size();
  return utf8_to_gbk(utf8).size();
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace orvane
