#pragma once

namespace orvane {

class Request;
class Response;

// The default category: never deleted, it takes the goods of deleted ones.
constexpr long long kDefaultSortId = 1;

bool sort_add(Request& request, Response& response);
bool sort_del(Request& request, Response& response);
bool sort_select(Request& request, Response& response);

}  // namespace orvane
