#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/list_query.h"
#include "util/json.h"
#include "web/request.h"

namespace orvane {

// Typed reads of request parameters shared by the route families.

// The number of a parameter that was given (not empty), else nullopt.
std::optional<std::int64_t> number_param(const Request& request, std::string_view name);
// A parameter holding a JSON array, sent as an array or as its JSON text.
std::optional<Json> list_param(const Request& request, std::string_view name);
// "order" and "desc" (1 = descending) of a list request.
ListOrder list_order_of(const Request& request);
// "page" and "limit" of a list request.
Page page_of(const Request& request);

}  // namespace orvane
