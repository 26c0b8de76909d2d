#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane {

class Request;

// "col LIKE ? ESCAPE '\'" with its bound value "%word%", the word's own
// "%", "_" and "\" taken literally.
std::string like_condition(std::string_view column);
std::string like_value(std::string_view word);

// Joins conditions with " AND ".
std::string join_conditions(const std::vector<std::string>& conditions);

// The "ORDER BY col[ DESC]" tail from "order" and "desc": empty without
// "order", nullopt when "order" is not a column of the table.
std::optional<std::string> order_tail(const Request& request, std::string_view table);

// A parameter holding a JSON array, sent as an array or as its JSON text.
std::optional<Json> list_param(const Request& request, std::string_view name);

}  // namespace orvane
