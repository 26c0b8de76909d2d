#pragma once
#include <functional>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "web/request.h"
#include "web/response.h"

namespace orvane {

using Handler = std::function<bool(Request&, Response&)>;
using Filter = Handler;

// Requests the kit refuses itself, before or around a handler.
enum class KitRefusal { NotFound, ParamsTooDeep, TooManyParams, InternalError, Busy };
// The JSON body of such a refusal on API paths; the application decides it.
using RefusalBody = std::function<std::string(KitRefusal)>;

struct Route {
  enum class Kind { Literal, Segments, Regex };
  std::string pattern;
  Handler handler;
  // Runs after the pre-filters and before the handler: the route's own access
  // rule. Returning false stops the request, like a filter.
  Filter guard;
  std::string template_name;
  std::vector<std::string> tags;
  Kind kind = Kind::Literal;
  std::vector<std::string> segments;  // for Kind::Segments
  std::regex regex;                   // for Kind::Regex

  bool has_tag(std::string_view tag) const;
};

// Ordered route registrations with tag-selected filters.
// Patterns: literal ("/api/user/login"), with ":name" segments
// ("/api/order/jump/:order_id"), or a regular expression starting with "^".
// A request reaches the first registration, in registration order, that
// matches its path.
class RouteTable {
 public:
  void add(std::string pattern, Handler handler, std::vector<std::string> tags = {},
           std::string template_name = {});
  // The same with the route's own guard.
  void add_guarded(std::string pattern, Filter guard, Handler handler, std::vector<std::string> tags = {},
                   std::string template_name = {});
  // Pre-filters run before a handler: untagged ones (tag "") for every route,
  // tagged ones for routes carrying the tag; in registration order. A filter
  // returning false stops the request.
  void add_pre_filter(Filter filter, std::string tag = {});
  // Post-filters run after a handler that returned true, for its tags.
  void add_post_filter(Filter filter, std::string tag);

  const Route* match(Request& request) const;  // also fills ":name" params
  // The route a path reaches; ":name" values go to captures when given.
  const Route* find(std::string_view path, Json* captures = nullptr) const;
  // Runs filters and handler. Returns false when no route matches.
  bool dispatch(Request& request, Response& response) const;
  // Before a body is read: the route's access rule over what the header
  // says (token, key, cookie), after the identity hook. False, with the
  // refusal in response, when the caller may not use the route.
  bool admits_header(const Route& route, Request& request, Response& response) const;
  // Fills a request's identity from its header alone (no body parameters).
  void set_header_identity(std::function<void(Request&)> identify) { header_identity_ = std::move(identify); }
  const std::vector<Route>& routes() const { return routes_; }
  // Receives the text of exceptions caught at the handler boundary.
  void set_error_logger(std::function<void(const std::string&)> logger) { error_logger_ = std::move(logger); }
  void set_refusal_body(RefusalBody body) { refusal_body_ = std::move(body); }
  // The body of a kit refusal: the application's, else {"message","code"}.
  std::string refusal_body(KitRefusal refusal) const;

 private:
  struct TaggedFilter {
    Filter filter;
    std::string tag;
  };
  // Patterned (segment and regex) routes in registration order, each with the
  // literal prefix every matching path starts with, so most are skipped
  // without regex work. exact_prefix: the regex is "^" + that literal text.
  struct Matcher {
    size_t index;
    std::string prefix;
    bool exact_prefix;
  };
  void write_internal_error(Response& response) const;

  std::vector<Route> routes_;
  std::vector<Matcher> matchers_;
  std::function<void(const std::string&)> error_logger_;
  RefusalBody refusal_body_;
  std::function<void(Request&)> header_identity_;
  std::unordered_map<std::string, size_t> literal_index_;  // first registration
  std::vector<TaggedFilter> pre_filters_;
  std::vector<TaggedFilter> post_filters_;
};

}  // namespace orvane
