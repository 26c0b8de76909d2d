/*
 * Converts request parameters into optional numbers, JSON arrays, sort orders and pages for the
 * route handlers.
 */
#include "api/params.h"

namespace orvane {

// Tests the text first, so "0" gives 0 and an empty value gives nullopt.
std::optional<std::int64_t> number_param(const Request& request, std::string_view name) {
  if (request.param(name).empty()) return std::nullopt;
  return request.long_param(name);
}

std::optional<Json> list_param(const Request& request, std::string_view name) {
  auto found = request.params.find(std::string(name));
  if (found == request.params.end()) return std::nullopt;
  if (found->is_array()) return *found;
  if (!found->is_string()) return std::nullopt;
  // Exceptions are off: malformed text parses to a discarded value, which fails the array test and
  // becomes nullopt.
  Json parsed = Json::parse(found->get_ref<const std::string&>(), nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  return parsed;
}

ListOrder list_order_of(const Request& request) {
  return ListOrder{request.param("order"), request.long_param("desc") == 1};
}

Page page_of(const Request& request) { return Page{request.long_param("page"), request.long_param("limit")}; }

}  // namespace orvane
