/*
 * Binds the order URLs to the order, payment, order administration and after-sales services. A
 * handler collects parameters, sometimes through one of the small builders below, calls a service
 * with the caller where ownership matters, and passes the result to reply. Placing an order is the
 * one handler with a second step: a visitor's new order is also handed to the sub-site service.
 * Services are captured by reference, so they must live as long as the routes.
 */
#include "api/order_routes.h"

#include <string_view>

#include "api/access.h"
#include "api/params.h"
#include "api/reply.h"
#include "api/services.h"
#include "market/sub_sites.h"
#include "orders/after_sales.h"
#include "orders/order_admin.h"
#include "orders/order_service.h"
#include "orders/payment.h"
#include "storage/records.h"
#include "util/numbers.h"
#include "web/route_table.h"

namespace orvane {
namespace {

// The channel code; a JSON true has always counted as 1 (the balance).
int channel_of(const Request& request) {
  // The raw JSON value is converted here instead of going through long_param, so that a boolean
  // keeps its number. A missing type gives channel 0.
  auto found = request.params.find("type");
  return found == request.params.end() ? 0 : static_cast<int>(json_int64(*found));
}

// The goods id and the two time bounds are optional: left out or empty they become nullopt, while
// a sent "0" stays a real 0. For type and status no such test is made, so the list query sees just
// a number and cannot tell whether it was sent.
OrderFilter order_filter_of(const Request& request) {
  OrderFilter filter;
  filter.order_number = request.param("order_id");
  filter.type = request.long_param("type");
  filter.goods_name = request.param("goods_name");
  filter.goods_id = number_param(request, "goods_id");
  filter.time_max = number_param(request, "time_max");
  filter.time_min = number_param(request, "time_min");
  filter.status = request.long_param("status");
  return filter;
}

// Nothing here records which fields were sent. A client that leaves one out hands update the same
// value as one that sends it empty, so OrderAdmin::update cannot tell the two apart.
OrderChange order_change_of(const Request& request) {
  OrderChange change;
  change.id = request.long_param("id");
  change.status = request.long_param("status");
  change.nub = request.long_param("nub");
  change.money = request.long_param("money");
  change.info = request.param("info");
  change.remarks = request.param("remarks");
  return change;
}

// The fields are filled by position, upper time bound first. Both bounds have the same type, so
// swapping them would still compile and would turn the range around.
ComplaintFilter complaint_filter_of(const Request& request) {
  return ComplaintFilter{request.param("order_id"), number_param(request, "time_max"),
                         number_param(request, "time_min")};
}

}  // namespace

void register_order_routes(RouteTable& routes, Services& services) {
  OrderService& orders = services.orders;
  SubSiteService& sub_sites = services.sub_sites;
  OrderAdmin& admin = services.order_admin;
  AfterSales& after_sales = services.after_sales;
  PaymentService& payments = services.payments;

  // One handler serves all three paths, so a change to the parameters or the reply reaches every
  // one of them.
  for (const char* path : {"/api/goods/buy", "/api/order/add", "/api/order/buy"})
    add_route(
        routes, path, Access::everyone(),
        [&orders, &sub_sites](Request& request, Response& response) {
          // Filled by position: goods id, nub, info, api_parameter. The two numbers could be
          // swapped, as could the two texts, without an error from the compiler.
          const NewOrder order{request.long_param("goods_id"), request.long_param("nub"), request.param("info"),
                               request.param("api_parameter")};
          // The order must exist before anything is credited, since the credit step needs the
          // order_id from the created record.
          auto created = orders.create(caller_of(request), order);
          // Runs just for a successful order from a caller who is not logged in. Testing created
          // first matters, because a failed result has no record to read. What the credit call
          // returns is not looked at, so the reply describes the order alone.
          if (created && !caller_of(request).logged_in())
            sub_sites.credit_visitor_order(text_of(*created, "order_id"),
                                           RequestHost{request.header("domain"), request.header("Host")});
          return reply(response, created, "下单成功 ");
        },
        {"login"});
  // The goods page shows this figure: the order charges exactly it.
  add_route(
      routes, "/api/order/quote", Access::everyone(),
      [&orders](Request& request, Response& response) {
        // Takes the caller, goods_id and nub in the same way as the order handler. Keep the two
        // reads alike, or the quote and the order would start from different input.
        return reply(response, orders.quote(caller_of(request), request.long_param("goods_id"), request.long_param("nub")),
                     "获取成功");
      },
      {"login"});
  add_route(
      routes, "/api/order/pay", Access::everyone(),
      [&payments](Request& request, Response& response) {
        // Visitors can place orders, so this route does not demand a login either. The caller is
        // passed along with the order number, and the channel comes from channel_of so that a JSON
        // true still selects 1.
        return reply(response, payments.pay(caller_of(request), request.param("order_id"), channel_of(request)));
      },
      {"login"});

  add_route(
      routes, "/api/order/noauto/select", Access::admin(),
      [&admin](Request& request, Response& response) {
        return reply(response,
                            admin.manual_list(request.long_param("goods_id"), request.long_param("status"),
                                              page_of(request)),
                            "获取成功");
      },
      {"login"});
  add_route(
      routes, "/api/order/edit", Access::admin(),
      [&admin](Request& request, Response& response) {
        // Takes a row id, a status and one data text. The separate update route below sends a
        // whole OrderChange instead, so the two are not interchangeable for a client.
        return reply(response,
                            admin.edit(request.long_param("id"), request.long_param("status"), request.param("data")));
      },
      {"login"});
  add_route(
      routes, "/api/order/select", Access::admin(),
      [&admin](Request& request, Response& response) {
        return reply(response, admin.list(order_filter_of(request), page_of(request)), "获取成功");
      },
      {"login"});
  add_route(
      routes, "/api/order/handle", Access::admin(),
      [&after_sales](Request& request, Response& response) {
        // One route covers both outcomes of a complaint: the allow flag carries the decision, and
        // id names the row by number, not by order number.
        return reply(response, after_sales.decide(request.long_param("id"), request.bool_param("allow")));
      },
      {"login"});
  add_route(
      routes, "/api/order/refund/list", Access::admin(),
      [&after_sales](Request& request, Response& response) {
        return reply(response, after_sales.complaints(complaint_filter_of(request), page_of(request)),
                            "获取成功");
      },
      {"login"});
  add_route(
      routes, "/api/order/update", Access::admin(),
      [&admin](Request& request, Response& response) {
        return reply(response, admin.update(order_change_of(request)));
      },
      {"login"});
  add_route(
      routes, "/api/order/info", Access::everyone(),
      [&orders](Request& request, Response& response) {
        // The order is named by its order_id text, as the buyer knows it, while the
        // administrator's edit, handle and update routes use the numeric id.
        return reply(response, orders.info(caller_of(request), request.param("order_id")), "查询成功");
      },
      {"login"});
  add_route(
      routes, "/api/order/me", Access::user("您还没有登录哦，请登录后查看！"),
      [&orders](Request& request, Response& response) {
        // The list is chosen by the caller alone and no request parameter is read, which is why
        // this query demands a login when the single-order query does not.
        return reply(response, orders.mine(caller_of(request)));
      },
      {"login"});
  add_route(
      routes, "/api/order/del", Access::everyone(),
      [&orders](Request& request, Response& response) {
        // Both the caller and order_secret are passed on, so the service can judge a visitor, who
        // has no account, by the secret. The refund route below follows the same pattern.
        return reply(response,
                     orders.remove(caller_of(request), request.param("order_id"), request.param("order_secret")));
      },
      {"login"});
  add_route(
      routes, "/api/order/refund", Access::everyone(),
      [&after_sales](Request& request, Response& response) {
        return reply(response, after_sales.complain(caller_of(request), request.param("order_id"),
                                                    request.param("order_secret")));
      },
      {"login"});
}

}  // namespace orvane
