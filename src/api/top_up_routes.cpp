/*
 * Registers the balance top-up route, which needs a logged-in user, packs the parameters into a
 * TopUpRequest and leaves the decision to TopUpService.
 */
#include "api/top_up_routes.h"

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "payments/top_up.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

void register_top_up_routes(RouteTable& routes, Services& services) {
  TopUpService& top_ups = services.top_ups;
  add_route(
      routes, "/api/user/topup", Access::user("请登录后充值"),
      [&top_ups](Request& request, Response& response) {
        // The type is narrowed to int, while money keeps its full integer width.
        const TopUpRequest top_up{static_cast<int>(request.long_param("type")), request.long_param("money"),
                                  request.param("keys")};
        return reply(response, top_ups.top_up(caller_of(request), top_up));
      },
      {"login"});
}

}  // namespace orvane
