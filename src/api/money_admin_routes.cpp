/*
 * Binds five administrator URLs to the MoneyAdmin service. Each handler reads its parameters,
 * makes one service call and lets reply turn the result, or its failure, into the JSON answer. The
 * first four also pass the text built by operator_of, so the service knows who acted; the action
 * list passes no operator. The handlers keep references taken from services, which must therefore
 * outlive the route table.
 */
#include "api/money_admin_routes.h"

#include "api/access.h"
#include "api/params.h"
#include "api/reply.h"
#include "api/services.h"
#include "payments/money_admin.h"
#include "storage/database.h"
#include "storage/records.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

namespace {

// Who did it, as the action log keeps it.
std::string operator_of(const Request& request, Database& db) {
  const Caller caller = caller_of(request);
  // The id stands in when the lookup yields no row, so the text is never without a caller: id 7
  // with no row gives "7 (" plus the address and ")".
  auto user = db.first_row("SELECT name FROM user WHERE id=?", {caller.user_id});
  const std::string name = user ? text_of(*user, "name") : std::to_string(caller.user_id);
  return name + " (" + caller.address + ")";
}

}  // namespace

void register_money_admin_routes(RouteTable& routes, Services& services) {
  // Bound to the service objects themselves because the lambdas outlive this function; capturing
  // the services parameter's members any other way would mean copying them.
  MoneyAdmin& money = services.money_admin;
  Database& db = services.db;
  add_route(
      routes, "/api/order/confirm-paid", Access::admin(),
      [&money, &db](Request& request, Response& response) {
        return reply(response, money.confirm_paid(operator_of(request, db), request.param("order_id"),
                                                  request.long_param("pay_type"), request.param("trade_no")));
      },
      {"login"});
  add_route(
      routes, "/api/order/redeliver", Access::admin(),
      [&money, &db](Request& request, Response& response) {
        // This overload takes a result holding JSON, which has no message of its own, hence the
        // fixed text. The confirm, attach and credit handlers pass none and use the message their
        // result carries.
        return reply(response,
                     money.redeliver(operator_of(request, db), request.param("order_id"), request.param("data")),
                     "已重新发货");
      },
      {"login"});
  add_route(
      routes, "/api/order/unmatched/attach", Access::admin(),
      [&money, &db](Request& request, Response& response) {
        return reply(response, money.attach_unmatched(operator_of(request, db), request.long_param("id"),
                                                      request.param("order_id")));
      },
      {"login"});
  add_route(
      routes, "/api/order/unmatched/credit", Access::admin(),
      [&money, &db](Request& request, Response& response) {
        return reply(response, money.credit_unmatched(operator_of(request, db), request.long_param("id"),
                                                      request.long_param("user_id")));
      },
      {"login"});
  add_route(
      routes, "/api/admin/actions", Access::admin(),
      [&money](Request& request, Response& response) {
        return reply(response, money.actions(page_of(request), request.param("target")), "获取成功");
      },
      {"login"});
}

}  // namespace orvane
