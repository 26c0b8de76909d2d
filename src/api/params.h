#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/list_query.h"
#include "util/json.h"
#include "web/request.h"

namespace orvane {

// Typed reads of request parameters shared by the route families.

// The number of a parameter that was given (not empty), else nullopt.
std::optional<std::int64_t> number_param(const Request& request, std::string_view name);
// A parameter holding a JSON array, sent as an array or as its JSON text.
std::optional<Json> list_param(const Request& request, std::string_view name);
// The items of a list parameter, each converted; nullopt when the parameter
// is absent or not a list.
template <class T, class Convert>
std::optional<std::vector<T>> list_items(const Request& request, std::string_view name, Convert convert) {
  auto list = list_param(request, name);
  if (!list) return std::nullopt;
  std::vector<T> items;
  items.reserve(list->size());
  for (const auto& item : *list) items.push_back(convert(item));
  return items;
}
// "order" and "desc" (1 = descending) of a list request.
ListOrder list_order_of(const Request& request);
// "page" and "limit" of a list request.
Page page_of(const Request& request);

}  // namespace orvane
