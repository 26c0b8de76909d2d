/*
 * Exposes the grade service over HTTP: the administrator adds and deletes grades, visitors read
 * them, and logged-in users buy one. The handlers pass the id, parameters or caller on and leave
 * the rules to the service. Only add and delete carry the "login" tag; the others skip the
 * log-in-only gate and rely on their access rule alone.
 */
#include "api/grade_routes.h"

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "users/grades.h"
#include "web/route_table.h"

namespace orvane {

void register_grade_routes(RouteTable& routes, Services& services) {
  GradeService& grades = services.grade_service;

  add_route(
      routes, "/api/grade/add", Access::admin(),
      [&grades](Request& request, Response& response) { return reply(response, grades.add(request.params)); },
      {"login"});
  add_route(
      routes, "/api/grade/del", Access::admin(),
      [&grades](Request& request, Response& response) {
        auto done = grades.remove(request.long_param("id"));
        // Deleting the default row is refused in the result shape.
        if (!done && done.failure().code == kDefaultRowKept) return reply_in_result_shape(response, done.failure());
        return reply(response, done);
      },
      {"login"});
  add_route(
      routes, "/api/grade/select", Access::everyone(),
      [&grades](Request&, Response& response) { return reply(response, grades.select()); }, {}, kKitTemplate);
  add_route(
      routes, "/api/grade/list", Access::everyone(),
      [&grades](Request&, Response& response) { return reply(response, grades.list()); }, {}, kKitTemplate);
  add_route(
      routes, "/api/grade/buy", Access::user("请登录后购买"),
      [&grades](Request& request, Response& response) {
        // The buyer is taken from the identified caller, not from a parameter, so a request can
        // name only the grade.
        auto order = grades.buy(caller_of(request), request.long_param("id"));
        if (!order) return reply(response, order.failure());
        return reply(response, "下单成功 ", kOk, *order);
      },
      {}, kKitTemplate);
  // Access::admin() is what restricts this route; having no tag does not open it to guests.
  add_route(
      routes, "/api/grade/goodsfree", Access::admin(),
      [&grades](Request&, Response& response) { return reply(response, grades.goods_free()); }, {},
      kKitTemplate);
}

}  // namespace orvane
