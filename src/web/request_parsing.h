#pragma once
// Pure decoding of what a client sends: no sockets, no state, so the server
// and the fuzz targets run the very same code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/json.h"

namespace orvane {

// Largest request line plus headers the server reads.
inline constexpr std::uint32_t kRequestHeaderLimit = 16 * 1024;

struct ParamLimits {
  std::size_t max_params = 1000;  // query pairs + form pairs + JSON keys at any depth
  int max_depth = 64;             // nesting of a JSON body
};

enum class ParamStatus { Ok, TooMany, TooDeep };

// The value of one cookie in a Cookie header (quotes removed); empty when absent.
std::string cookie_value(std::string_view header, std::string_view name);

// Collects parameters into a JSON object without the object's linear key
// search: a repeated key replaces its value in place, a new key is appended.
// Every parameter read is counted, repeated ones too.
class ParamSink {
 public:
  ParamSink(Json& params, std::size_t max_params);
  // Counts n more parameters; false once the total passes the cap.
  bool count(std::size_t n);
  void set(std::string key, Json value);

 private:
  // The object's entries as the vector they are: indexed and appended to
  // directly, since the map's own emplace searches every key.
  Json::object_t::Container& entries() { return object_; }
  Json::object_t& object_;
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t counted_ = 0;
  std::size_t max_params_;
};

// "a=1&b=x+y" (query strings and form bodies); empty keys are skipped.
ParamStatus parse_urlencoded(std::string_view text, ParamSink& sink);

// Deepest bracket nesting and number of object keys of a JSON text, found in
// one pass over the bytes (strings skipped), without building anything.
// Scanning stops once depth passes stop_depth.
struct JsonShape {
  int depth = 0;
  std::size_t keys = 0;
};
JsonShape scan_json(std::string_view text, int stop_depth);

// A JSON body: its top-level keys become parameters. Too deep or too many
// keys is refused before parsing; a malformed or non-object body adds nothing.
ParamStatus parse_json_params(std::string_view body, const ParamLimits& limits, ParamSink& sink);

}  // namespace orvane
