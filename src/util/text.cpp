/*
 * Converts, validates, formats, splits and escapes byte strings, mostly through free functions
 * that take a view and return a new string. Conversion between UTF-8 and GBK goes through an iconv
 * wrapper kept per thread and direction, after a check that lets plain ASCII skip it.
 * Case-insensitive comparison builds on one ASCII-only helper, and the format_text overloads share
 * one template that scans the pattern once. Apart from those converters, no state is kept between
 * calls.
 */
#include "util/text.h"

#include "util/numbers.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <limits>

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

// Lead bytes 0x81 to 0xFE start a two-byte character; 0x80, 0xFF and ASCII stand alone.
std::size_t gbk_sequence_length(unsigned char lead) { return lead >= 0x81 && lead <= 0xFE ? 2 : 1; }

// Owns one iconv handle, hence no copying: two owners would close it twice. The handle carries
// conversion state, so threads must not use it at the same time.
class Converter {
 public:
  Converter(const char* to, const char* from) {
    handle_ = iconv_open(to, from);
    // An iconv that does not know the name CP936 is asked for GBK instead, here as the target and
    // below as the source.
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
    // Resets the shift state, since the handle is reused and the last call may have stopped
    // mid-conversion.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    // Two GBK bytes usually become three in UTF-8, so 100 input bytes reserve 158.
    out.reserve(input.size() * 3 / 2 + 8);
    char* in_ptr = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    char buffer[4096];
    while (in_left > 0) {
      char* out_ptr = buffer;
      std::size_t out_left = sizeof(buffer);
      // iconv moves in_ptr and in_left past what it consumed, so the next round resumes there.
      std::size_t rc = iconv(handle_, &in_ptr, &in_left, &out_ptr, &out_left);
      out.append(buffer, out_ptr);
      if (rc != static_cast<std::size_t>(-1)) continue;
      // The buffer was full; its content is already in out, and the next round starts with it
      // empty.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: replace the offending character and go on.
      out.push_back('?');
      // The cap matters for a character cut off at the end: with two bytes left of a three-byte
      // one, both are skipped for a single "?".
      std::size_t skip = std::min(in_left, skip_length(static_cast<unsigned char>(*in_ptr)));
      // A skip of 0 would leave in_ptr in place and loop forever.
      if (skip == 0) skip = 1;
      in_ptr += skip;
      in_left -= skip;
    }
    return out;
  }

 private:
  iconv_t handle_;
};

// ASCII bytes are the same in both encodings, so such text needs no conversion. The unsigned loop
// variable makes the comparison work where char is signed.
bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One template serves both argument containers. Inserted arguments are not scanned again, so a
// "{2}" inside an argument stays as text. Placeholders count from 1; "{0}", "{}" or a number
// beyond the arguments is copied as written.
template <typename Args>
std::string format_with(std::string_view pattern, const Args& args) {
  std::string out;
  out.reserve(pattern.size() + 16);
  const std::size_t n = pattern.size();
  std::size_t i = 0;
  while (i < n) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < n) {
      char next = pattern[i + 1];
      if (next == '{' || next == '}' || next == '\\') {
        out.push_back(next);
        i += 2;
        continue;
      }
      if (next == 't') {
        out.push_back('\t');
        i += 2;
        continue;
      }
      // Only the full four-character escape becomes a line break; a lone "\r" or "\n" escape keeps
      // its backslash.
      if (pattern.substr(i, 4) == "\\r\\n") {
        out.append("\r\n");
        i += 4;
        continue;
      }
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '{') {
      std::size_t j = i + 1;
      std::size_t index = 0;
      // At most nine digits are read, which keeps index from overflowing.
      while (j < n && j - i <= 9 && pattern[j] >= '0' && pattern[j] <= '9') {
        index = index * 10 + static_cast<std::size_t>(pattern[j] - '0');
        ++j;
      }
      if (j > i + 1 && j < n && pattern[j] == '}' && index >= 1 && index <= args.size()) {
        out.append(std::string_view(*(args.begin() + (index - 1))));
        i = j + 1;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace

std::string utf8_to_gbk(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  // One per thread, because the handle is stateful; opened at the first non-ASCII text and reused
  // afterwards.
  thread_local Converter converter("CP936", "UTF-8");
  return converter.convert(utf8, utf8_sequence_length);
}

std::string gbk_to_utf8(std::string_view gbk) {
  if (is_ascii(gbk)) return std::string(gbk);
  thread_local Converter converter("UTF-8", "CP936");
  return converter.convert(gbk, gbk_sequence_length);
}

// Decodes each sequence to its code point, which is what lets it refuse overlong forms, surrogates
// and values past 0x10FFFF. Empty text is valid.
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
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte sequences need no check
    // further down.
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
      // Each continuation byte adds six bits: E4 BD A0 goes from 0x4 to 0x13D to 0x4F60.
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // E0 80 80 decodes to 0 and is refused as overlong; F4 90 80 80 gives 0x110000, just past the
    // last code point.
    if ((len == 3 && code < 0x800) || (len == 4 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

// Counts GBK bytes, not characters: a Chinese character normally counts as two.
std::size_t gbk_length(std::string_view utf8) {
  if (is_ascii(utf8)) return utf8.size();
  return utf8_to_gbk(utf8).size();
}

std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return format_with(pattern, args);
}

std::string format_text(std::string_view pattern, const std::vector<std::string>& args) {
  return format_with(pattern, args);
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and "a," ends with an empty part. Empty
// text gives no parts, and an empty separator gives the whole text as one.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  if (separator.empty()) {
    parts.emplace_back(text);
    return parts;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      break;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + separator.size();
  }
  return parts;
}

std::string trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

// Returns a view into the caller's text, which must outlive it; unlike trim, it leaves line breaks
// alone.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Changes A to Z regardless of locale, so the bytes of multi-byte UTF-8 characters stay intact.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

// An empty part is found in any text. Adding to i, rather than subtracting sizes, avoids unsigned
// wrap-around.
bool icontains(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (iequals(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

std::filesystem::path utf8_path(std::string_view text) {
  // A char8_t string makes the path constructor read UTF-8 whatever the platform's narrow encoding
  // is.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty search text would match at every position and the loop would not end.
  if (from.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skipping the inserted text lets "a" be replaced by "aa" without matching its own output.
    pos += to.size();
  }
  return text;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::int64_t to_int64(std::string_view text) { return leading_int64(text); }

std::string url_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A "%" without two hex digits after it is copied literally; "%41" becomes 4 * 16 + 1 = 65,
    // "A".
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned, so that the shift below gives a table index from 0 to 15: 0xE4 becomes "%E4".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string cents_to_yuan(std::int64_t cents) {
  const bool negative = cents < 0;
  // Magnitude as unsigned so the smallest int64 does not overflow.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / 100);
  unsigned fraction = static_cast<unsigned>(magnitude % 100);
  // Whole amounts get no decimals and a trailing zero is dropped: 1250 gives "12.5", while -1205
  // leaves a fraction of 5 and gives "-12.05".
  if (fraction != 0) {
    out.push_back('.');
    out.push_back(static_cast<char>('0' + fraction / 10));
    if (fraction % 10 != 0) out.push_back(static_cast<char>('0' + fraction % 10));
  }
  return out;
}

}  // namespace orvane
