/*
 * Gives the administrator four clean-up actions, for the ledger, orders, delivery records and
 * logs. Each handler makes one call on the shared Maintenance object and replies with its result;
 * no request parameter is read, so a caller cannot choose what or how much is cleared.
 */
#include "api/maintenance_routes.h"

#include <string>
#include <vector>

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "tasks/maintenance.h"
#include "util/clock.h"
#include "web/route_table.h"

namespace orvane {

void register_maintenance_routes(RouteTable& routes, Services& services) {
  Maintenance& maintenance = services.maintenance;
  // "login" for the JSON reply type; the administrator is checked by the access rule.
  const std::vector<std::string> login{"login"};

  add_route(routes, "/api/tool/money/clear", Access::admin(), [&maintenance](Request&, Response& response) {
    // The clock is read when the request arrives, not at registration, so the service works from
    // the present moment.
    return reply(response, maintenance.clear_ledger(current_time()));
  }, login);
  add_route(routes, "/api/tool/order/clear", Access::admin(), [&maintenance](Request&, Response& response) {
    return reply(response, maintenance.clear_orders(current_time()));
  }, login);
  add_route(routes, "/api/tool/keys/clear", Access::admin(), [&maintenance](Request&, Response& response) {
    return reply(response, maintenance.clear_delivery_records(current_time()));
  }, login);
  add_route(routes, "/api/tool/log/clear", Access::admin(), [&maintenance](Request&, Response& response) {
    // The one action that takes no time: nothing here ties it to the moment of the call.
    return reply(response, maintenance.clear_logs());
  }, login);
}

}  // namespace orvane
