// Query strings and form bodies, and the integers read from their values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/numbers.h"
#include "web/request_parsing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orvane::Json params = orvane::Json::object();
  orvane::ParamSink sink(params, 1000);
  orvane::parse_urlencoded(text, sink);
  for (const auto& [key, value] : params.items()) orvane::json_int64(value);
  orvane::leading_int64(text);
  return 0;
}
