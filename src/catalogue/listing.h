#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"
#include "util/json.h"

namespace orvane {

class Request;

// "col LIKE ? ESCAPE '\'" with its bound value "%word%", the word's own
// "%", "_" and "\" taken literally.
std::string like_condition(std::string_view column);
std::string like_value(std::string_view word);

// A number filter of a list: a condition with one "?" and the request
// parameter that fills it.
struct NumberFilter {
  const char* param;
  const char* condition;
};
// Adds, in order, each filter whose parameter the request carries.
void add_number_filters(const Request& request, std::initializer_list<NumberFilter> filters,
                        std::vector<std::string>& conditions, SqlParams& params);

// Joins conditions with " AND ".
std::string join_conditions(const std::vector<std::string>& conditions);

// The "ORDER BY col[ DESC]" tail from "order" and "desc": empty without
// "order", nullopt when "order" is not a column of the table.
std::optional<std::string> order_tail(const Request& request, std::string_view table);

// A parameter holding a JSON array, sent as an array or as its JSON text.
std::optional<Json> list_param(const Request& request, std::string_view name);

}  // namespace orvane
