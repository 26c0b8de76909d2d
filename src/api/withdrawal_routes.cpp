/*
 * Routes for payout accounts and for withdrawal requests from filing to decision, all served by
 * WithdrawalService. Users' routes are open at the route level and pass the caller along, so the
 * service knows whose accounts or requests are meant. Listing all requests, viewing one and
 * deciding on it require an administrator.
 */
#include "api/withdrawal_routes.h"

#include "api/access.h"
#include "api/params.h"
#include "api/reply.h"
#include "api/services.h"
#include "market/withdrawals.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {
namespace {

// Newest first unless the caller asks otherwise with a false "desc".
bool descending(const Request& request) {
  // A missing parameter must be caught first, because the tests below would read it as a request
  // for ascending order.
  if (request.param("desc").empty()) return true;
  // The flag may arrive as a boolean, as text or as a number, so one form reading as true is
  // enough: desc=1 passes through the last test.
  return request.bool_param("desc") || request.param("desc") == "true" || request.long_param("desc") == 1;
}

}  // namespace

void register_withdrawal_routes(RouteTable& routes, Services& services) {
  WithdrawalService& withdrawals = services.withdrawals;

  add_route(
      routes, "/api/user/tixian/set", Access::everyone(),
      [&withdrawals](Request& request, Response& response) {
        // Filled by position: the two accounts come first, then the two codes, WeChat before
        // Alipay in both pairs. Swapping arguments would still compile, since all four are texts.
        const PayoutAccounts accounts{request.param("tixian_wx"), request.param("tixian_ali"),
                                      request.param("code_wx"), request.param("code_ali")};
        return reply(response, withdrawals.set_accounts(caller_of(request), accounts));
      },
      {"login"});
  add_route(
      routes, "/api/user/tixian/get", Access::everyone(),
      [&withdrawals](Request& request, Response& response) {
        return reply(response, withdrawals.accounts(caller_of(request)), "获取成功");
      },
      {"login"});
  add_route(
      routes, "/api/tixian/add", Access::everyone(),
      [&withdrawals](Request& request, Response& response) {
        // The amount is read as an integer and goes to the service unchecked, so limits on it are
        // the service's to apply.
        return reply(response,
                     withdrawals.request(caller_of(request), request.long_param("money"), request.param("remarks")));
      },
      {}, kKitTemplate);
  add_route(
      routes, "/api/tixian/me", Access::everyone(),
      [&withdrawals](Request& request, Response& response) {
        auto rows = withdrawals.mine(caller_of(request));
        // Checked by hand because the rows are wrapped in a "list" object on success, and
        // dereferencing a failed result is not allowed.
        if (!rows) return reply(response, rows.failure());
        return reply(response, "获取成功,返回近期100条数据", kOk, Json{{"list", *rows}});
      },
      {}, kKitTemplate);
  add_route(
      routes, "/api/tixian/select", Access::admin(),
      [&withdrawals](Request& request, Response& response) {
        // Set field by field, so a field not named here keeps its default from WithdrawalFilter.
        WithdrawalFilter filter;
        filter.user_id = number_param(request, "user_id");
        filter.status = number_param(request, "status");
        filter.order = ListOrder{request.param("order"), descending(request)};
        filter.page = page_of(request);
        return reply(response, withdrawals.list(filter), "获取成功");
      },
      {}, kKitTemplate);
  add_route(
      routes, "/api/tixian/info", Access::admin(),
      [&withdrawals](Request& request, Response& response) {
        return reply(response, withdrawals.info(request.long_param("id")), "获取成功");
      },
      {}, kKitTemplate);
  add_route(
      routes, "/api/tixian/handle", Access::admin(),
      [&withdrawals](Request& request, Response& response) {
        // Accepts the same three forms as descending, but has no special case for an absent value.
        // The decision goes to handle with the remarks in one call.
        const bool allow =
            request.bool_param("allow") || request.param("allow") == "true" || request.long_param("allow") == 1;
        return reply(response, withdrawals.handle(request.long_param("id"), allow, request.param("remarks")));
      },
      {}, kKitTemplate);
}

}  // namespace orvane
