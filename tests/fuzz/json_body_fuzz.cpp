// JSON bodies under the server's default depth and key limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/numbers.h"
#include "web/request_parsing.h"

// Input is wrapped as a view without copying, then parsed into an object through a sink built with
// the number 1000.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  orvane::Json params = orvane::Json::object();
  orvane::ParamSink sink(params, 1000);
  // A refused body ends the run here, so the reads below see accepted parameters.
  if (orvane::parse_json_params(body, orvane::ParamLimits{}, sink) != orvane::ParamStatus::Ok) return 0;
  for (const auto& [key, value] : params.items()) {
    orvane::json_int64(value);
    // The replace handler writes U+FFFD for invalid UTF-8, where nlohmann's default strict handler
    // would throw.
    value.dump(-1, ' ', false, orvane::Json::error_handler_t::replace);
  }
  return 0;
}
