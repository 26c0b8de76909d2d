/*
 * Lets an administrator check for an update, start one and follow its progress. The updater is
 * reached through two optional actions, and progress is read from the ini file, which must outlive
 * the routes.
 */
#include "api/update_routes.h"

#include "api/access.h"
#include "api/reply.h"
#include "storage/ini_file.h"
#include "web/route_table.h"

namespace orvane {

void register_update_routes(RouteTable& routes, IniFile& ini, UpdateRouteActions actions) {
  const std::vector<std::string> login{"login"};
  add_route(routes, "/api/admin/update/check", Access::admin(), [check = actions.check](Request&, Response& response) {
    return reply(response, "获取成功", kOk, check ? check() : Json::object());
  }, login);
  add_route(routes, "/api/admin/update/detect", Access::admin(), [detect = actions.detect](Request&, Response& response) {
    // A missing action and one that returns false get the same answer: no update is needed.
    if (detect && detect()) return reply(response, "执行更新成功", kOk);
    return reply(response, "当前版本无需更新", kInternal);
  }, login);
  add_route(routes, "/api/admin/update/speed", Access::admin(), [&ini](Request&, Response& response) {
    // Read anew on each request, so repeated calls follow the download.
    return reply(response, "获取成功", kOk,
                 Json{{"percentage", ini.read("进度", "更新")},
                      {"current", ini.read("已下载", "更新")},
                      {"max", ini.read("总大小", "更新")}});
  }, login);
}

}  // namespace orvane
