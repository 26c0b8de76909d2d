#pragma once
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"
#include "web/response.h"

namespace orvane {

// The ApiReply text: {"message","code","data"}, compact.
std::string make_reply(std::string_view message, int code, const Json& data = Json::object());
// Writes make_reply into the response and returns true (the handler result).
bool reply(Response& response, std::string_view message, int code, const Json& data = Json::object());
// The reply of a refused operation.
bool reply(Response& response, const Failure& failure);
// The reply of a finished one: its message, code 0 and its data.
bool reply(Response& response, const Done& done);
// The reply of an operation that only reports: its Done or its failure.
bool reply(Response& response, const Result<Done>& result);
// A list or record: the operation's value under the route's own message, or its failure.
bool reply(Response& response, const Result<Json>& result, std::string_view message);
// A refusal in the kit's result shape ({"stat",...}), which a few routes
// answer with; a database failure still comes as the usual reply.
bool reply_in_result_shape(Response& response, const Failure& failure);

}  // namespace orvane
