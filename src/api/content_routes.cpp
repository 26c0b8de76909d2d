#include "api/content_routes.h"

#include <string>
#include <vector>

#include "api/access.h"
#include "api/params.h"
#include "api/reply.h"
#include "api/services.h"
#include "catalogue/content_tables.h"
#include "catalogue/menus.h"
#include "storage/records.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {
namespace {

const std::vector<std::string> kLogin{"login"};

// add, del, del1 and select of one table; info when the table has a detail page.
void register_content_table(RouteTable& routes, const std::string& family, ContentService& content,
                            bool with_info) {
  add_route(routes, "/api/" + family + "/add", Access::admin(), [&content](Request& request, Response& response) {
    return reply(response, content.save(request.params));
  }, kLogin);
  add_route(routes, "/api/" + family + "/del", Access::admin(), [&content](Request& request, Response& response) {
    return reply(response, content.remove(request.long_param("id")));
  }, kLogin);
  add_route(routes, "/api/" + family + "/del1", Access::admin(), [&content](Request& request, Response& response) {
    return reply(response, content.remove_many(list_items<std::int64_t>(request, "list", json_to_int64)));
  }, kLogin);
  add_route(routes, "/api/" + family + "/select", Access::everyone(), [&content](Request&, Response& response) {
    return reply(response, content.list(), "获取成功");
  });
  if (!with_info) return;
  add_route(routes, "/api/" + family + "/info", Access::everyone(), [&content](Request& request, Response& response) {
    return reply(response, content.info(request.long_param("id")), "查询成功");
  });
}

void register_menu_routes(RouteTable& routes, MenuService& menus) {
  add_route(routes, "/api/menu/get", Access::everyone(), [&menus](Request&, Response& response) {
    return reply(response, menus.tree(), "获取成功");
  }, kLogin);
  add_route(routes, "/api/menu/list", Access::admin(), [&menus](Request&, Response& response) {
    return reply(response, menus.list(), "获取成功");
  }, kLogin);
  add_route(routes, "/api/menu/list/p", Access::admin(), [&menus](Request&, Response& response) {
    return reply(response, menus.parents(), "获取成功");
  }, kLogin);
  add_route(routes, "/api/menu/info", Access::admin(), [&menus](Request& request, Response& response) {
    return reply(response, menus.info(request.long_param("id")), "获取成功");
  }, kLogin);
  add_route(routes, "/api/menu/add", Access::admin(), [&menus](Request& request, Response& response) {
    return reply(response, menus.save(request.params));
  }, kLogin);
  add_route(routes, "/api/menu/hide", Access::admin(), [&menus](Request& request, Response& response) {
    const Json hide = request.params.is_object() ? request.params.value("hide", Json()) : Json();
    return reply(response, menus.set_hidden(request.long_param("id"), json_to_bool(hide)));
  }, kLogin);
  add_route(routes, "/api/menu/del", Access::admin(), [&menus](Request& request, Response& response) {
    return reply(response, menus.remove(request.long_param("id")));
  }, kLogin);
}

}  // namespace

void register_content_routes(RouteTable& routes, Services& services) {
  register_content_table(routes, "banner", services.banners, false);
  register_content_table(routes, "news", services.news, true);
  register_content_table(routes, "page", services.pages, true);
  register_menu_routes(routes, services.menus);
}

}  // namespace orvane
