#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"
#include "storage/list_query.h"
#include "api/params.h"
#include "util/json.h"

namespace orvane {

class Request;

// A number filter of a list: a condition with one "?" and the request
// parameter that fills it.
struct NumberFilter {
  const char* param;
  const char* condition;
};
// Adds, in order, each filter whose parameter the request carries.
void add_number_filters(const Request& request, std::initializer_list<NumberFilter> filters,
                        std::vector<std::string>& conditions, SqlParams& params);

// The "ORDER BY col[ DESC]" tail from "order" and "desc": empty without
// "order", nullopt when "order" is not a column of the table.
std::optional<std::string> order_tail(const Request& request, std::string_view table);

}  // namespace orvane
