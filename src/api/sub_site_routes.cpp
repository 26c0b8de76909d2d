/*
 * Routes for opening, viewing, deleting and listing sub-sites, with the work done by
 * SubSiteService. Saving and viewing are open at the route level and hand the caller to the
 * service; deleting and listing require an administrator. Failures come back as results and are
 * turned into replies here.
 */
#include "api/sub_site_routes.h"

#include "api/access.h"
#include "api/params.h"
#include "api/reply.h"
#include "api/services.h"
#include "market/sub_sites.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

void register_sub_site_routes(RouteTable& routes, Services& services) {
  SubSiteService& sub_sites = services.sub_sites;
  add_route(
      routes, "/api/oem/add", Access::everyone(),
      [&sub_sites](Request& request, Response& response) {
        // The failure is answered separately because the success reply needs its own message and
        // carries the saved data; dereferencing saved is valid only after that check.
        auto saved = sub_sites.save(caller_of(request), request.params);
        if (!saved) return reply(response, saved.failure());
        return reply(response, "分站开通并重置信息成功！", kOk, *saved);
      },
      {"login"});
  add_route(
      routes, "/api/oem/me", Access::everyone(),
      [&sub_sites](Request& request, Response& response) {
        // Both headers are passed on, so the service can relate the caller's sub-site to the
        // address used.
        const RequestHost host{request.header("domain"), request.header("Host")};
        return reply(response, sub_sites.mine(caller_of(request), host), "获取成功");
      },
      {"login"});
  add_route(
      routes, "/api/oem/del", Access::admin(),
      [&sub_sites](Request& request, Response& response) {
        return reply(response, sub_sites.remove(request.long_param("id")), "删除成功");
      },
      {"login"});
  add_route(
      routes, "/api/oem/select", Access::admin(),
      [&sub_sites](Request& request, Response& response) {
        // Filled by position, so the order must follow the fields of SubSiteFilter; the first four
        // are passed as the raw parameter texts.
        SubSiteFilter filter{request.param("title"), request.param("user_id"), request.param("qq"),
                             request.param("domain"), page_of(request)};
        return reply(response, sub_sites.list(filter), "获取成功");
      },
      {"login"});
}

}  // namespace orvane
