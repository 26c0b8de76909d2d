/*
 * Decodes cookies, urlencoded text and JSON bodies into plain values. Both parsers feed a
 * ParamSink, which appends to or overwrites entries of the caller's JSON object and keeps a
 * running count against one cap. JSON goes through scan_json first, so nesting and key count are
 * checked before a tree is built.
 */
#include "web/request_parsing.h"

#include "util/escaping.h"
#include "util/strings.h"

namespace orvane {


// Returns the first match and compares names with regard to case. For the header a=1; sid="x" and
// the name sid the result is x.
std::string cookie_value(std::string_view header, std::string_view name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t semicolon = header.find(';', pos);
    if (semicolon == std::string_view::npos) semicolon = header.size();
    const std::string_view item = trim_blanks(header.substr(pos, semicolon - pos));
    pos = semicolon + 1;
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos && trim_blanks(item.substr(0, eq)) == name) {
      std::string_view value = trim_blanks(item.substr(eq + 1));
      // The size check keeps a lone quote from being taken as both the opening and the closing
      // one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return {};
}

// Keeps a reference to the object inside params, so params must outlive the sink and must not be
// changed elsewhere meanwhile. Existing entries are indexed by position, and those positions hold
// because the sink never removes an entry.
ParamSink::ParamSink(Json& params, std::size_t max_params)
    : object_((params.is_object() ? params : params = Json::object()).get_ref<Json::object_t&>()),
      max_params_(max_params) {
  index_.reserve(object_.size());
  for (std::size_t i = 0; i < object_.size(); ++i) index_.emplace(entries()[i].first, i);
}

bool ParamSink::count(std::size_t n) {
  counted_ += n;
  return counted_ <= max_params_;
}

void ParamSink::set(std::string key, Json value) {
  // The current size is the position a new entry will get. For a=1, b=2, a=3 the object ends as
  // a=3, b=2. On insertion key has been moved from, which is why the append below uses it->first.
  const auto [it, added] = index_.try_emplace(std::move(key), object_.size());
  if (!added) {
    entries()[it->second].second = std::move(value);
    return;
  }
  entries().emplace_back(it->first, std::move(value));
}

ParamStatus parse_urlencoded(std::string_view text, ParamSink& sink) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) amp = text.size();
    const std::string_view pair = text.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) continue;
    // Splits at the first "=", so k=a=b gives k the value a=b, and a bare "flag" gets an empty
    // string.
    const size_t eq = pair.find('=');
    std::string key = url_decode(pair.substr(0, eq), true);
    if (key.empty()) continue;
    if (!sink.count(1)) return ParamStatus::TooMany;
    sink.set(std::move(key), eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1), true));
  }
  return ParamStatus::Ok;
}

// For {"a":{"b":[1]}} the result is depth 3 and 2 keys. The input need not be valid JSON.
JsonShape scan_json(std::string_view text, int stop_depth) {
  JsonShape shape;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > shape.depth) shape.depth = depth;
        // The key count is incomplete after this early return, so callers must test depth first.
        if (depth > stop_depth) return shape;
        break;
      case ']':
      case '}':
        // Stray closing brackets must not push the depth below zero, or later nesting would be
        // undercounted.
        if (depth > 0) --depth;
        break;
      case ':': ++shape.keys; break;  // one per member of a well-formed object
      default: break;
    }
  }
  return shape;
}

ParamStatus parse_json_params(std::string_view body, const ParamLimits& limits, ParamSink& sink) {
  const JsonShape shape = scan_json(body, limits.max_depth);
  if (shape.depth > limits.max_depth) return ParamStatus::TooDeep;
  // Counts nested keys too, though only top-level ones are set, and counts them even if the parse
  // then fails.
  if (!sink.count(shape.keys)) return ParamStatus::TooMany;
  // With exceptions off, a malformed body yields a discarded value, which the object test below
  // filters out.
  Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object()) return ParamStatus::Ok;
  for (auto& [key, value] : parsed.get_ref<Json::object_t&>()) sink.set(key, std::move(value));
  return ParamStatus::Ok;
}

}  // namespace orvane
