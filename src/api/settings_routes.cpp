/*
 * Connects the site-settings routes to SiteSettings and four announcement routes to
 * AnnouncementCache. Changing settings and sending the test mail need an administrator, while the
 * reading routes are open to everyone. Most handlers pass request parameters to one service call
 * and turn its result into the reply, so the checks on keys and values belong to the service.
 */
#include "api/settings_routes.h"

#include <string>
#include <utility>
#include <vector>

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "catalogue/site_information.h"
#include "catalogue/site_settings.h"
#include "integrations/announcements.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

void register_settings_routes(RouteTable& routes, Services& services) {
  // A reference to the object inside Services. Handlers that capture it by reference reach that
  // object, which must live as long as the routes do.
  SiteSettings& settings = services.site_settings;
  const std::vector<std::string> login{"login"};

  add_route(routes, "/api/info/set", Access::admin(), [&settings](Request& request, Response& response) {
    return reply(response, settings.merge(request.params));
  }, login);
  add_route(routes, "/api/info/del", Access::admin(), [&settings](Request& request, Response& response) {
    return reply(response, settings.remove(request.param("keys")));
  }, login);
  // Open to everyone, but read is told whether the caller is an administrator, so the answer can
  // differ between callers of the same path.
  add_route(routes, "/api/info/get", Access::everyone(), [&settings](Request& request, Response& response) {
    return reply(response, "网站配置信息", kOk, settings.read(caller_of(request).administrator()));
  }, login);
  // Captures services as a whole because site_information needs both the database and the shop
  // settings. The two headers tell it which address the request came in on.
  add_route(routes, "/api/info/info", Access::everyone(), [&services](Request& request, Response& response) {
    return reply(response, "获取成功", kOk,
                 site_information(services.db, services.settings, request.header("domain"), request.header("Host")));
  }, login);
  add_route(routes, "/api/info/oneset", Access::admin(), [&settings](Request& request, Response& response) {
    return reply(response, settings.set_one(request.param("key"), request.param("data")));
  }, login);
  add_route(routes, "/api/info/mailtest", Access::admin(), [&settings](Request& request, Response& response) {
    return reply(response, settings.send_test_mail(request.param("to")));
  }, login);
  add_route(routes, "/api/info/oneget", Access::everyone(), [&settings](Request& request, Response& response) {
    return reply(response, settings.get_one(request.param("key")), "获取成功");
  }, login);

  AnnouncementCache& announcements = services.announcements;
  // One handler body serves the four paths. The value of which is captured by copy because the
  // loop variable is gone once registration ends, while the cache is captured by reference and
  // asked for its text on each request.
  for (auto [path, which] : {std::pair{"/api/admin/jinshou", Announcement::BannedGoods},
                             std::pair{"/api/admin/gonggao", Announcement::Platform},
                             std::pair{"/api/admin/mazhifu", Announcement::CodePay},
                             std::pair{"/api/admin/mazhifu-yun", Announcement::CloudWechat}}) {
    add_route(routes, path, Access::everyone(), [&announcements, which](Request&, Response& response) {
      return reply(response, "获取成功", kOk, Json{{"data", announcements.text(which)}});
    }, login);
  }
}

}  // namespace orvane
