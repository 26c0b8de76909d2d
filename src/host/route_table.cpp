#include "host/route_table.h"

#include "host/site_routes.h"
#include "web/filters.h"
#include "web/route_table.h"

namespace orvane {

void register_all_routes(RouteTable& routes) {
  register_site_routes(routes);
  register_filters(routes);
}

}  // namespace orvane
