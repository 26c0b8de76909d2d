/*
 * Gives a logged-in user the key for binding the robot, and lets administrators manage the robot's
 * WeChat accounts through RobotProgram. The binding key is built from the database, the
 * configuration and the caller; the account routes pass their parameters to the robot service. All
 * but the account list answer through reply on success.
 */
#include "api/robot_routes.h"

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "integrations/robot_program.h"
#include "users/bind_key.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

void register_robot_routes(RouteTable& routes, Services& services) {
  // The key carries the caller's own API key, so only the caller gets it.
  add_route(routes, "/api/robot/bind/get", Access::user("请登录后进行查询"),
            [&services](Request& request, Response& response) {
              // User id and site both come from the caller, not from parameters, so a request
              // cannot ask for someone else's key.
              const Caller caller = caller_of(request);
              auto key = robot_bind_key(services.db, services.config_ini, caller.user_id, caller.site);
              if (!key) return reply(response, key.failure());
              return reply(response, "查询成功", kOk, Json{{"key", *key}});
            });

  RobotProgram& robot = services.robot;
  add_route(
      routes, "/api/robot/wechat/add", Access::admin(),
      [&robot](Request&, Response& response) { return reply(response, robot.add_account()); }, {"login"});
  add_route(
      routes, "/api/robot/wechat/del", Access::admin(),
      [&robot](Request& request, Response& response) {
        // The account id is passed as text, unlike the numeric row ids elsewhere.
        return reply(response, robot.remove_account(request.param("id")));
      },
      {"login"});
  add_route(
      routes, "/api/robot/wechat/list", Access::admin(),
      [&robot](Request&, Response& response) {
        // Success bypasses reply, which would wrap the robot's answer in a second message and
        // code. The dump replaces invalid UTF-8, where the default setting would throw.
        auto list = robot.list_accounts();
        if (!list) return reply(response, list.failure());
        // The robot's own reply, accounts moved to data.list.
        response.body = list->dump(-1, ' ', false, Json::error_handler_t::replace);
        return true;
      },
      {"login"});
  add_route(
      routes, "/api/robot/wechat/set-code", Access::admin(),
      [&robot](Request& request, Response& response) {
        return reply(response, robot.set_payment_code(request.param("wxid"), request.param("code")));
      },
      {"login"});
}

}  // namespace orvane
