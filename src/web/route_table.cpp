/*
 * Routes are registered once and then matched by path. Literal patterns go into a hash index,
 * while patterns with named segments and regular expressions go into an ordered matcher list, each
 * with a literal prefix that rejects most paths cheaply. A lookup takes whichever candidate has
 * the lowest registration index. Dispatch then runs pre-filters, the route's guard, the handler
 * and post-filters, and turns exceptions into a JSON refusal. A separate check runs the guard on a
 * copy of the request before its body has been read.
 */
#include "web/route_table.h"

#include <algorithm>
#include <exception>


namespace orvane {

namespace {

constexpr std::string_view kRegexSpecial = "\\.^$|?*+()[]{}";

// Empty parts are kept, so "/a/:id" gives "", "a" and ":id", and a trailing slash adds an empty
// last part. Patterns rely on this to tell "/a" from "/a/".
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// A lone ":" is literal text; a named segment needs at least one character after the colon.
bool has_named_segment(std::string_view pattern) {
  for (const auto& part : split_path(pattern)) {
    if (part.size() > 1 && part[0] == ':') return true;
  }
  return false;
}

// The literal text every match of an anchored regex starts with, and whether
// the regex is nothing but that text (then no regex engine is needed).
std::pair<std::string, bool> anchored_prefix(std::string_view pattern) {
  // The "^" binds only to the first alternative: "^/a|/b" also matches paths that do not start
  // with "/a", so no common prefix exists.
  if (pattern.find('|') != std::string_view::npos) return {std::string(), false};
  std::string prefix;
  size_t i = 1;  // after '^'
  for (; i < pattern.size(); ++i) {
    if (kRegexSpecial.find(pattern[i]) != std::string_view::npos) break;
    prefix += pattern[i];
  }
  // Without a trailing "$", "^/api" matches every path that begins with "/api", which a plain
  // prefix comparison decides as well.
  if (i == pattern.size()) return {prefix, true};
  const char next = pattern[i];
  // These quantifiers allow zero repeats, so the character before them is not guaranteed: "^/ab?c"
  // gives the prefix "/a". A "+" needs at least one repeat and keeps its character.
  if ((next == '?' || next == '*' || next == '{') && !prefix.empty()) prefix.pop_back();
  return {prefix, false};
}

bool segments_match(const Route& route, std::string_view path, Json* captures) {
  Json found = Json::object();
  size_t pos = 0;
  const size_t count = route.segments.size();
  for (size_t index = 0; index < count; ++index) {
    const size_t slash = path.find('/', pos);
    const bool last = index + 1 == count;
    // The last pattern segment must meet the end of the path and no earlier one may, so both sides
    // need the same number of segments.
    if (last != (slash == std::string_view::npos)) return false;
    const std::string_view part = path.substr(pos, last ? std::string_view::npos : slash - pos);
    const std::string& want = route.segments[index];
    if (want.size() > 1 && want[0] == ':') {
      // A named segment never matches empty text: "/api/order/jump/" does not reach
      // "/api/order/jump/:order_id".
      if (part.empty()) return false;
      found[want.substr(1)] = std::string(part);
    } else if (part != want) {
      return false;
    }
    pos = last ? path.size() : slash + 1;
  }
  // Written only after a full match, so a failed candidate leaves nothing behind for the next one.
  if (captures != nullptr) *captures = std::move(found);
  return true;
}

}  // namespace

std::string RouteTable::refusal_body(KitRefusal refusal) const {
  if (refusal_body_) return refusal_body_(refusal);
  // Indexed by the numeric value of KitRefusal, so the rows must stay in the order of that enum.
  static constexpr std::pair<int, const char*> kPlain[] = {
      {404, "not found"}, {400, "too deeply nested"}, {400, "too many parameters"}, {500, "internal error"},
      {503, "busy"}};
  const auto& [code, message] = kPlain[static_cast<int>(refusal)];
  return Json{{"message", message}, {"code", code}}.dump();
}

bool Route::has_tag(std::string_view tag) const {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

void RouteTable::add(std::string pattern, Handler handler, std::vector<std::string> tags,
                     std::string template_name) {
  add_guarded(std::move(pattern), nullptr, std::move(handler), std::move(tags), std::move(template_name));
}

void RouteTable::add_guarded(std::string pattern, Filter guard, Handler handler, std::vector<std::string> tags,
                             std::string template_name) {
  Route route;
  route.guard = std::move(guard);
  route.handler = std::move(handler);
  route.tags = std::move(tags);
  route.template_name = std::move(template_name);
  const size_t index = routes_.size();
  if (!pattern.empty() && pattern[0] == '^') {
    route.kind = Route::Kind::Regex;
    auto [prefix, exact] = anchored_prefix(pattern);
    // A malformed expression throws here, before the matcher list or the route list has been
    // touched.
    if (!exact) route.regex = std::regex(pattern, std::regex::ECMAScript | std::regex::optimize);
    matchers_.push_back({index, std::move(prefix), exact});
  } else if (has_named_segment(pattern)) {
    route.kind = Route::Kind::Segments;
    route.segments = split_path(pattern);
    // The prefix ends with the slash before the first named segment: "/api/order/jump/:order_id"
    // gives "/api/order/jump/".
    std::string prefix;
    for (const auto& part : route.segments) {
      if (part.size() > 1 && part[0] == ':') break;
      prefix += part;
      prefix += '/';
    }
    matchers_.push_back({index, std::move(prefix), false});
  } else {
    route.kind = Route::Kind::Literal;
    literal_index_.emplace(pattern, index);  // keeps the first registration
  }
  route.pattern = std::move(pattern);
  routes_.push_back(std::move(route));
}

void RouteTable::add_pre_filter(Filter filter, std::string tag) {
  pre_filters_.push_back({std::move(filter), std::move(tag)});
}

void RouteTable::add_post_filter(Filter filter, std::string tag) {
  post_filters_.push_back({std::move(filter), std::move(tag)});
}

const Route* RouteTable::find(std::string_view path, Json* captures) const {
  // The route count stands for "no literal hit"; being above every index, it lets the loop try all
  // matchers.
  size_t best = routes_.size();
  if (auto it = literal_index_.find(std::string(path)); it != literal_index_.end()) best = it->second;
  // Patterned routes registered before the literal hit take precedence.
  for (const Matcher& matcher : matchers_) {
    // Matchers are in ascending registration order, so from here on none can beat the literal hit.
    if (matcher.index >= best) break;
    if (path.substr(0, matcher.prefix.size()) != matcher.prefix) continue;
    const Route& route = routes_[matcher.index];
    if (route.kind == Route::Kind::Regex) {
      if (matcher.exact_prefix) return &route;
      if (std::regex_search(path.begin(), path.end(), route.regex)) return &route;
    } else if (segments_match(route, path, captures)) {
      return &route;
    }
  }
  return best < routes_.size() ? &routes_[best] : nullptr;
}

const Route* RouteTable::match(Request& request) const {
  Json captures = Json::object();
  const Route* route = find(request.path, &captures);
  if (route != nullptr && route->kind == Route::Kind::Segments) {
    for (auto& [name, value] : captures.items()) request.params[name] = std::move(value);
  }
  return route;
}

void RouteTable::write_internal_error(Response& response) const {
  // A caught exception is answered with HTTP status 200, and the failure shows in the JSON body.
  // Headers, file path and body left by a half-finished handler are discarded.
  response.status = 200;
  response.headers.clear();
  response.file_path.clear();
  response.set_header("Content-Type", "application/json; charset=utf-8");
  response.body = refusal_body(KitRefusal::InternalError);
}

// True means that a route took the request, even if a filter, the guard or the handler stopped it
// or threw.
bool RouteTable::dispatch(Request& request, Response& response) const {
  const Route* route = match(request);
  if (route == nullptr) return false;
  try {
    for (const auto& pre : pre_filters_) {
      if (!pre.tag.empty() && !route->has_tag(pre.tag)) continue;
      if (!pre.filter(request, response)) return true;
    }
    if (route->guard && !route->guard(request, response)) return true;
    if (!route->handler(request, response)) return true;
    for (const auto& post : post_filters_) {
      if (!post.tag.empty() && !route->has_tag(post.tag)) continue;
      if (!post.filter(request, response)) break;
    }
  } catch (const std::exception& error) {
    if (error_logger_) error_logger_(request.path + ": " + error.what());
    write_internal_error(response);
  } catch (...) {
    if (error_logger_) error_logger_(request.path + ": unknown exception");
    write_internal_error(response);
  }
  return true;
}

bool RouteTable::admits_header(const Route& route, Request& request, Response& response) const {
  if (!route.guard) return true;
  try {
    // The identity hook and the first guard call work on a copy, so they leave the real request
    // and response untouched for the later dispatch.
    Request probe = request;
    if (header_identity_) header_identity_(probe);
    Response scratch;
    scratch.templates = response.templates;
    if (route.guard(probe, scratch)) return true;
    // Refused: answered as the whole chain would answer it, filters first.
    for (const auto& pre : pre_filters_) {
      if (!pre.tag.empty() && !route.has_tag(pre.tag)) continue;
      if (!pre.filter(request, response)) return false;
    }
    // The guard runs again because the pre-filters may have changed the request. If it refuses
    // now, its own answer stands; if it passes, the refusal from the probe is used.
    if (!route.guard(request, response)) return false;
    response = std::move(scratch);
    return false;
  } catch (const std::exception& error) {
    if (error_logger_) error_logger_(request.path + ": " + error.what());
    write_internal_error(response);
    return false;
  }
}

}  // namespace orvane
