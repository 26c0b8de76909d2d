#pragma once
#include <string>
#include <string_view>

#include "util/json.h"
#include "web/response.h"

namespace orvane {

// Reply codes shared by the route families.
enum ReplyCode : int {
  kOk = 0,
  kInternal = 2000,
  kAdminNeeded = 2001,
  kInvalid = 2002,
  kLoginNeeded = 2003,
  kQqMissing = 2004,
};

// The ApiReply text: {"message","code","data"}, compact.
std::string make_reply(std::string_view message, int code, const Json& data = Json::object());
// Writes make_reply into the response and returns true (the handler result).
bool reply(Response& response, std::string_view message, int code, const Json& data = Json::object());

}  // namespace orvane
