/*
 * Translates the HTTP parameters of the goods and category endpoints into calls on GoodsService
 * and SortService and turns their results into replies. Changes and the filtered goods list are
 * for the administrator; the shop front's lookups are open to everyone. Lookups that pass
 * caller_of let the service take the caller into account. The "login" tag puts a route behind the
 * log-in-only gate and gives its reply the JSON content type.
 */
#include "api/goods_routes.h"

#include <vector>

#include "api/access.h"
#include "api/params.h"
#include "api/reply.h"
#include "api/services.h"
#include "catalogue/goods.h"
#include "catalogue/sorts.h"
#include "storage/records.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

namespace {

// Used for the administrator's list only. The public search builds a smaller GoodsQuery from page,
// word and sort, so price bounds, type and order have no effect there.
GoodsFilter goods_filter_of(const Request& request) {
  GoodsFilter filter;
  filter.word = request.param("word");
  filter.sort = number_param(request, "sort");
  filter.max_price = number_param(request, "max");
  filter.min_price = number_param(request, "min");
  filter.type = request.param("type");
  filter.order = list_order_of(request);
  filter.page = page_of(request);
  return filter;
}

// Gives the save methods an object even when the parameters are some other JSON type. The result
// is a reference, either to the request's own data or to the static empty object, so it must not
// be kept beyond the request.
const Json& form_of(const Request& request) {
  static const Json kEmpty = Json::object();
  return request.params.is_object() ? request.params : kEmpty;
}

}  // namespace

// The handlers hold references to the services after this function returns, so both must outlive
// the routes.
void register_goods_routes(RouteTable& routes, Services& services) {
  GoodsService& goods = services.goods;
  SortService& sorts = services.sorts;
  const std::vector<std::string> login{"login"};

  add_route(routes, "/api/goods/add", Access::admin(), [&goods](Request& request, Response& response) {
    auto saved = goods.save(form_of(request));
    // Failures of saving goods use the result shape while success uses the ordinary reply;
    // deleting a category below does the same. Clients of these two routes depend on that
    // difference.
    return saved ? reply(response, *saved) : reply_in_result_shape(response, saved.failure());
  }, login);
  add_route(routes, "/api/goods/del", Access::admin(), [&goods](Request& request, Response& response) {
    return reply(response, goods.remove(request.long_param("id")));
  }, login);
  add_route(routes, "/api/goods/select", Access::admin(), [&goods](Request& request, Response& response) {
    return reply(response, goods.admin_list(goods_filter_of(request)), "获取成功");
  }, login);
  add_route(routes, "/api/goods/sold-out", Access::admin(), [&goods](Request& request, Response& response) {
    // find returns end() for a missing member and also when params is not an object. Both count as
    // false, so a request without sold_out clears the flag.
    auto found = request.params.find("sold_out");
    const bool sold_out = found != request.params.end() && json_to_bool(*found);
    return reply(response, goods.set_sold_out(request.long_param("id"), sold_out));
  }, login);
  add_route(routes, "/api/goods/news", Access::admin(), [&goods](Request& request, Response& response) {
    return reply(response, goods.set_news(request.long_param("id"), request.param("news")));
  }, login);
  add_route(routes, "/api/goods/del1", Access::admin(), [&goods](Request& request, Response& response) {
    // A missing list becomes an empty one, so remove_many decides how to answer it.
    return reply(response, goods.remove_many(list_items<std::int64_t>(request, "list", json_to_int64).value_or(std::vector<std::int64_t>{})));
  }, login);
  add_route(routes, "/api/sort/add", Access::admin(), [&sorts](Request& request, Response& response) {
    return reply(response, sorts.save(form_of(request)));
  }, login);
  add_route(routes, "/api/sort/del", Access::admin(), [&sorts](Request& request, Response& response) {
    auto removed = sorts.remove(request.long_param("id"));
    return removed ? reply(response, *removed) : reply_in_result_shape(response, removed.failure());
  }, login);
  // The busiest route: the service keeps finished replies, so a repeated
  // page costs one text copy.
  add_route(routes, "/api/goods/find", Access::everyone(), [&goods](Request& request, Response& response) {
    const GoodsQuery query{page_of(request), request.param("word"), number_param(request, "sort")};
    // The reply builder is handed to the service so that it can keep the finished text, not just
    // the data. Anything put into this reply must therefore depend only on what the service is
    // given: the caller, the query and the data.
    auto page = goods.find(caller_of(request), query,
                           [](const Json& data) { return make_reply("获取成功", kOk, data); });
    if (!page) return reply(response, page.failure());
    // The finished text goes straight into the body without passing through reply(). The JSON
    // content type is added afterwards by the filter behind the "login" tag.
    response.body = std::move(*page);
    return true;
  }, login);
  add_route(routes, "/api/goods/info", Access::everyone(), [&goods](Request& request, Response& response) {
    return reply(response, goods.info(caller_of(request), request.long_param("id")), "查询成功");
  }, login);
  // Takes the same id and caller as /api/goods/info but answers from info_for_front, so a change
  // to one service method does not by itself change the other route.
  add_route(routes, "/api/goods/info1", Access::everyone(), [&goods](Request& request, Response& response) {
    return reply(response, goods.info_for_front(caller_of(request), request.long_param("id")), "查询成功");
  }, login);
  add_route(routes, "/api/list/goods", Access::everyone(), [&goods](Request& request, Response& response) {
    return reply(response, goods.list_by_type(request.long_param("type")), "查询成功");
  }, login);
  // Registered without tags, so the log-in-only gate does not apply: guests can load the
  // categories even when the goods routes turn them away.
  add_route(routes, "/api/sort/select", Access::everyone(), [&sorts](Request&, Response& response) {
    return reply(response, sorts.list(), "获取成功");
  });
}

}  // namespace orvane
