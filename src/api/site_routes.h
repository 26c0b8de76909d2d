#pragma once
#include "util/json.h"

namespace orvane {

class RouteTable;
class Request;
struct Services;

// "/" and "^/admin".
void register_site_routes(RouteTable& routes, Services& services);

// The map the shop page is filled from: the default site or an OEM sub-site.
Json site_information(const Request& request, Services& services);

}  // namespace orvane
