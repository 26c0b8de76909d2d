// Multipart bodies: the first line is the Content-Type header value, the rest
// the body.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "web/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string boundary = orvane::multipart_boundary(input.substr(0, line_end));
  std::vector<orvane::MultipartPart> parts;
  if (!orvane::parse_multipart(input.substr(line_end + 1), boundary, parts, 256)) return 0;
  const std::string_view body = input.substr(line_end + 1);
  for (const auto& part : parts) {
    // Every part's data must lie inside the body it came from.
    if (part.data.data() < body.data() || part.data.data() + part.data.size() > body.data() + body.size()) {
      __builtin_trap();
    }
  }
  return 0;
}
