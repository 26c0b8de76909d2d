/*
 * Turns request parameters into pieces of a list query: conditions with their bound values, and a
 * sort tail checked against the app's database.
 */
#include "catalogue/listing.h"

#include "host/app.h"
#include "api/params.h"
#include "web/request.h"

namespace orvane {

void add_number_filters(const Request& request, std::initializer_list<NumberFilter> filters,
                        std::vector<std::string>& conditions, SqlParams& params) {
  for (const auto& filter : filters) {
    if (request.param(filter.param).empty()) continue;
    // Condition and value are added as a pair, so each "?" keeps its place in params.
    conditions.emplace_back(filter.condition);
    params.emplace_back(request.long_param(filter.param));
  }
}

std::optional<std::string> order_tail(const Request& request, std::string_view table) {
  return order_tail(app().db, table, list_order_of(request));
}

}  // namespace orvane
