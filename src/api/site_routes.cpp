#include "api/site_routes.h"

#include "host/app.h"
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

Json default_site_information() {
  Json conf = app().web_conf.snapshot();
  Json map = Json::object();
  for (const char* key : {"title", "logo", "qq", "qq_group", "domain", "js", "copyright", "news", "qq_group_link"})
    map[key] = conf.contains(key) ? conf[key] : Json("");
  auto banners = app().db.query("SELECT * FROM banner ORDER BY b_order;", {}, 30);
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

bool shop_page(Request& request, Response& response) {
  app().visit_count.fetch_add(1, std::memory_order_relaxed);
  Json map = site_information(request);
  map["keywords"] = app().web_conf.get("keywords");
  map["description"] = app().web_conf.get("descript");
  response.write_text(fill_template(app().site_template(), map));
  return true;
}

bool admin_entry(Request& request, Response& response) {
  response.redirect(request.attr_int("UserId") == 1 ? "/admin/index.html" : "/admin/page/user/login.html");
  return true;
}

bool help_redirect(Request&, Response& response) {
  response.redirect(program_setting(app().config_ini, "码支付帮助页面"));
  return true;
}

}  // namespace

Json site_information(const Request& request) {
  const std::string label = host_label(request);
  if (label.empty() || label == "www") return default_site_information();
  auto row = app().db.first_row("SELECT * FROM oem WHERE domain=?;", {label});
  return row ? oem_site_information(*row) : default_site_information();
}

void register_site_routes(RouteTable& routes) {
  routes.add("/", shop_page);
  routes.add("^/admin", admin_entry);
  routes.add("/-" + app().web_conf.ensure_kelpay_key(), help_redirect, {"login"});
}

}  // namespace orvane
