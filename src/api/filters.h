#pragma once
#include <string>
#include <string_view>

#include "util/json.h"
#include "web/request.h"
#include "web/response.h"

namespace orvane {

class RouteTable;

bool global_filter(Request& request, Response& response);
bool login_filter(Request& request, Response& response);
bool admin_filter(Request& request, Response& response);
bool json_post_filter(Request& request, Response& response);
bool download_post_filter(Request& request, Response& response);

// Registers the five filters with their tags, in their order.
void register_filters(RouteTable& routes);

// Appends a request or response block to the DEBUG log (see util/log.h).
// Callers pass details already masked by mask_secrets or mask_reply.
void debug_log(std::string_view kind, std::string_view text, std::string_view detail);
// Compact JSON with the value of every secret-like field (password, key,
// token, secret, sign and the like, at any depth) masked.
std::string mask_secrets(const Json& params);
// The same for a reply body; a body that is not JSON is cut short instead.
std::string mask_reply(std::string_view body);

// The request's site address: "http://" + domain header, Host, Referer host or
// the WebConf domain.
std::string request_domain(const Request& request);
// The first label of a host or address ("http://shop.example.com" → "shop").
std::string first_host_label(std::string_view address);

}  // namespace orvane
