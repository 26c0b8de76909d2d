#include "api/site_routes.h"

#include <fstream>
#include <memory>

#include "api/access.h"
#include "api/services.h"
#include "storage/database.h"
#include "storage/data_paths.h"
#include "storage/shop_settings.h"
#include "storage/program_settings.h"
#include "web/route_table.h"
#include "web/templates.h"

namespace orvane {
namespace {

std::string host_label(const Request& request) {
  const std::string domain = request.header("domain");
  if (auto scheme = domain.find("://"); scheme != std::string::npos) {
    auto start = scheme + 3;
    auto dot = domain.find('.', start);
    std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!label.empty()) return label;
  }
  const std::string host = request.header("Host");
  return host.substr(0, host.find('.'));
}

Json default_site_information(Services& services) {
  Json conf = services.settings.snapshot();
  Json map = Json::object();
  for (const char* key : {"title", "logo", "qq", "qq_group", "domain", "js", "copyright", "news", "qq_group_link"})
    map[key] = conf.contains(key) ? conf[key] : Json("");
  auto banners = services.db.query("SELECT * FROM banner ORDER BY b_order;", {}, 30);
  if (banners && !banners->empty()) map["banner"] = *banners;
  return map;
}

Json oem_site_information(const Json& row) {
  Json map = row;
  Json banners = Json::array();
  for (int i = 1; i <= 3; ++i) {
    const std::string image = "banner" + std::to_string(i) + "_img";
    const std::string url = "banner" + std::to_string(i) + "_url";
    banners.push_back({{"image", map.value(image, Json(""))}, {"url", map.value(url, Json(""))}});
    map.erase(image);
    map.erase(url);
  }
  map["banner"] = banners;
  return map;
}

std::string read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Json site_information(const Request& request, Services& services) {
  const std::string label = host_label(request);
  if (label.empty() || label == "www") return default_site_information(services);
  auto row = services.db.first_row("SELECT * FROM oem WHERE domain=?;", {label});
  return row ? oem_site_information(*row) : default_site_information(services);
}

void register_site_routes(RouteTable& routes, Services& services) {
  // The shop page template is read once: the start upgrades it before routes exist.
  auto page = std::make_shared<const std::string>(read_text_file(services.paths.template_dir() / "index.esp"));
  add_route(routes, "/", Access::everyone(), [&services, page](Request& request, Response& response) {
    services.page_views.fetch_add(1, std::memory_order_relaxed);
    Json map = site_information(request, services);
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
