#include "api/admin_stats_routes.h"

#include <string>
#include <vector>

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "integrations/change_log.h"
#include "storage/program_settings.h"
#include "tasks/maintenance.h"
#include "util/clock.h"
#include "web/route_table.h"

namespace orvane {

void register_admin_stats_routes(RouteTable& routes, Services& services) {
  Maintenance& maintenance = services.maintenance;
  const IniFile& config_ini = services.config_ini;
  const std::vector<std::string> login{"login"};

  add_route(routes, "/api/admin/data4", Access::admin(), [&maintenance](Request&, Response& response) {
    return reply(response, maintenance.today_figures(current_time()), "获取成功");
  }, login);
  add_route(routes, "/api/admin/echarts", Access::admin(), [&maintenance](Request&, Response& response) {
    return reply(response, maintenance.daily_rows(current_time()), "查询成功");
  }, login);
  add_route(routes, "/api/admin/version/log", Access::admin(), [&config_ini](Request&, Response& response) {
    // No address set: nothing to show, and nothing is fetched.
    const std::string url = program_setting(config_ini, "更新日志地址");
    if (url.empty()) return reply(response, "获取成功", kOk, {{"list", Json::array()}});
    auto list = fetch_change_log(url);
    if (!list) return reply(response, list.failure());
    return reply(response, "获取成功", kOk, {{"list", std::move(*list)}});
  }, login);
}

}  // namespace orvane
