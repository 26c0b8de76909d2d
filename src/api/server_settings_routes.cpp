/*
 * Exposes the host's configuration editor over four administrator routes, each handler owning a
 * copy of the one action it calls. The replies come from what the action returns, except for
 * restart, which is answered before its action runs. An empty list action is tolerated; the other
 * three are called directly and must be set.
 */
#include "api/server_settings_routes.h"

#include <chrono>
#include <thread>

#include "api/access.h"
#include "api/reply.h"
#include "web/route_table.h"

namespace orvane {

void register_server_settings_routes(RouteTable& routes, ServerSettingsActions actions) {
  const std::vector<std::string> login{"login"};
  add_route(routes, "/api/admin/server-config/list", Access::admin(), [list = actions.list](Request&, Response& response) {
    return reply(response, "获取成功", kOk, list ? list() : Json::object());
  }, login);
  add_route(routes, "/api/admin/server-config/set", Access::admin(), [set = actions.set](Request& request, Response& response) {
    // Either branch yields a temporary, which the const reference keeps alive until the handler
    // returns.
    const Json& items = request.params.contains("items") ? request.params["items"] : Json();
    if (!items.is_object() || items.empty()) return reply(response, "请提交要修改的配置项", kInvalid);
    std::vector<std::pair<std::string, std::string>> changes;
    for (const auto& [name, value] : items.items()) {
      // Values are checked before set is called, so one non-text value, such as the number 8080
      // instead of "8080", leaves the whole batch unapplied.
      if (!value.is_string()) return reply(response, "配置值必须是文本：" + name, kInvalid);
      changes.emplace_back(name, value.get<std::string>());
    }
    return reply(response, set(changes));
  }, login);
  add_route(routes, "/api/admin/server-config/defaults", Access::admin(),
            [restore = actions.restore_defaults](Request&, Response& response) { return reply(response, restore()); },
            login);
  add_route(routes, "/api/admin/server-config/restart", Access::admin(),
            [restart = actions.restart](Request&, Response& response) {
              // The reply leaves before the program stops.
              std::thread([restart] {
                // The wait runs on a detached thread with its own copy of restart, so the handler
                // returns at once and the reply has half a second to go out.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                restart();
              }).detach();
              return reply(response, "程序正在重启，请稍后刷新页面", kOk);
            },
            login);
}

}  // namespace orvane
