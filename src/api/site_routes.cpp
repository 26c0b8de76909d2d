#include "api/site_routes.h"

#include <fstream>
#include <memory>

#include "api/access.h"
#include "api/services.h"
#include "catalogue/site_information.h"
#include "storage/database.h"
#include "storage/data_paths.h"
#include "storage/shop_settings.h"
#include "storage/program_settings.h"
#include "web/route_table.h"
#include "web/templates.h"

namespace orvane {
namespace {

std::string read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

void register_site_routes(RouteTable& routes, Services& services) {
  // The shop page template is read once: the start upgrades it before routes exist.
  auto page = std::make_shared<const std::string>(read_text_file(services.paths.template_dir() / "index.esp"));
  add_route(routes, "/", Access::everyone(), [&services, page](Request& request, Response& response) {
    services.page_views.fetch_add(1, std::memory_order_relaxed);
    Json map = site_information(services.db, services.settings, request.header("domain"), request.header("Host"));
    map["keywords"] = services.settings.get("keywords");
    map["description"] = services.settings.get("descript");
    response.write_text(fill_template(*page, map));
    return true;
  });
  add_route(routes, "^/admin", Access::everyone(), [](Request& request, Response& response) {
    response.redirect(caller_of(request).administrator() ? "/admin/index.html" : "/admin/page/user/login.html");
    return true;
  });
}

}  // namespace orvane
