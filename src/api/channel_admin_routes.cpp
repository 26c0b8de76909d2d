#include "api/channel_admin_routes.h"

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "payments/channel_admin.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {
namespace {

// add, del and open of one channel table under prefix ("/api/Kelpay").
void register_table_routes(RouteTable& routes, PaymentChannelAdmin& admin, const std::string& prefix,
                           ChannelTable table) {
  add_route(
      routes, prefix + "/add", Access::admin(),
      [&admin, table](Request& request, Response& response) {
        return reply(response, admin.save(table, request.params));
      },
      {"login"});
  add_route(
      routes, prefix + "/del", Access::admin(),
      [&admin, table](Request& request, Response& response) {
        return reply(response, admin.remove(table, request.long_param("id")));
      },
      {"login"});
  add_route(
      routes, prefix + "/open", Access::admin(),
      [&admin, table](Request& request, Response& response) {
        return reply(response, admin.switch_open(table, request.long_param("id"), request.bool_param("open")));
      },
      {"login"});
}

}  // namespace

void register_channel_admin_routes(RouteTable& routes, Services& services) {
  PaymentChannelAdmin& admin = services.channel_admin;

  register_table_routes(routes, admin, "/api/Kelpay", ChannelTable::CodePay);
  add_route(
      routes, "/api/Kelpay/select", Access::everyone(),
      [&admin](Request&, Response& response) { return reply(response, admin.code_pay_apps(), "获取成功"); }, {},
      kKitTemplate);

  register_table_routes(routes, admin, "/api/Epay", ChannelTable::Epay);
  add_route(
      routes, "/api/Epay/select", Access::everyone(),
      [&admin](Request& request, Response& response) {
        return reply(response, admin.epay_sites(caller_of(request).administrator()), "获取成功");
      },
      {}, kKitTemplate);

  add_route(
      routes, "/api/pay/select", Access::everyone(),
      [&admin](Request& request, Response& response) {
        return reply(response, admin.offered(caller_of(request), request.long_param("type")), "获取成功");
      },
      {}, kKitTemplate);

  add_route(
      routes, "/api/pay3/set", Access::admin(),
      [&admin](Request& request, Response& response) { return reply(response, admin.save_settings(request.params)); },
      {"login"});
  add_route(
      routes, "/api/pay3/get", Access::admin(),
      [&admin](Request& request, Response& response) {
        return reply(response, "获取成功", kOk, admin.settings(caller_of(request).site));
      },
      {"login"});
}

}  // namespace orvane
