#include "api/card_market_routes.h"

#include "api/access.h"
#include "api/params.h"
#include "api/reply.h"
#include "api/services.h"
#include "market/card_market.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {
namespace {

CardListing listing_of(const Request& request) {
  CardListing listing;
  listing.keys = request.param("keys");
  listing.remarks = request.param("remarks");
  listing.money = request.long_param("money");
  listing.money_cut = request.long_param("money_cut");
  listing.auto_hide = request.long_param("auto_hide");
  listing.images[0] = request.param("images1");
  listing.images[1] = request.param("images2");
  listing.images[2] = request.param("images3");
  return listing;
}

}  // namespace

void register_card_market_routes(RouteTable& routes, Services& services) {
  CardMarket& market = services.card_market;
  add_route(
      routes, "/api/canka/sold", Access::everyone(),
      [&market](Request& request, Response& response) {
        return reply(response, market.sell(caller_of(request), listing_of(request)));
      },
      {"login"});
  add_route(
      routes, "/api/canka/update", Access::everyone(),
      [&market](Request& request, Response& response) {
        return reply(response, market.update(caller_of(request), request.long_param("id"), listing_of(request)));
      },
      {"login"});
  add_route(
      routes, "/api/canka/out", Access::everyone(),
      [&market](Request& request, Response& response) {
        return reply(response, market.withdraw(caller_of(request), request.long_param("id")));
      },
      {"login"});
  add_route(
      routes, "/api/canka/me", Access::everyone(),
      [&market](Request& request, Response& response) {
        auto rows = market.mine(caller_of(request));
        if (!rows) return reply(response, rows.failure());
        return reply(response, "查询成功", kOk, Json{{"list", *rows}});
      },
      {"login"});
  add_route(
      routes, "/api/canka/find", Access::everyone(),
      [&market](Request& request, Response& response) {
        CardSearch search{request.param("word"), request.long_param("time_min"), request.long_param("time_max"),
                          page_of(request)};
        return reply(response, market.find(search), "获取成功");
      },
      {"login"});
  add_route(
      routes, "/api/canka/select", Access::admin(),
      [&market](Request& request, Response& response) {
        MarketCardFilter filter{number_param(request, "status"), number_param(request, "user_id"), request.param("word"),
                          page_of(request)};
        return reply(response, market.list(filter), "获取成功");
      },
      {"login"});
  add_route(
      routes, "/api/canka/buy", Access::everyone(),
      [&market](Request& request, Response& response) {
        auto order = market.buy(caller_of(request), request.long_param("id"), request.param("info"));
        if (!order) return reply(response, order.failure());
        return reply(response, "下单成功 ", kOk, *order);
      },
      {"login"});
}

}  // namespace orvane
