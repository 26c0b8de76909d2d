/*
 * Builds the JSON map that describes the site a request was made for. The two headers are reduced
 * to a label, which picks a row of the oem table; without a label or a matching row the map comes
 * from the shop settings and the banner table. Both builders put their banners under the same
 * "banner" key.
 */
#include "catalogue/site_information.h"

#include <string>

#include "storage/database.h"
#include "storage/shop_settings.h"
#include "users/sub_site_label.h"

namespace orvane {
namespace {

Json default_site_information(Database& db, const ShopSettings& settings) {
  Json conf = settings.snapshot();
  Json map = Json::object();
  // Only these settings are copied out of the snapshot; one that is not set becomes an empty
  // string.
  for (const char* key : {"title", "logo", "qq", "qq_group", "domain", "js", "copyright", "news", "qq_group_link"})
    map[key] = conf.contains(key) ? conf[key] : Json("");
  auto banners = db.query("SELECT * FROM banner ORDER BY b_order;", {}, 30);
  // Without banner rows the key is left out altogether.
  if (banners && !banners->empty()) map["banner"] = *banners;
  return map;
}

Json oem_site_information(const Json& row) {
  Json map = row;
  Json banners = Json::array();
  // Folds the numbered columns into one array: banner1_img and banner1_url become the first
  // {"image","url"} pair. There are always three pairs, with empty strings for missing columns.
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

}  // namespace

Json site_information(Database& db, const ShopSettings& settings, std::string_view domain_header,
                      std::string_view host_header) {
  const std::string label = sub_site_label(domain_header, host_header);
  if (label.empty()) return default_site_information(db, settings);
  auto row = db.first_row("SELECT * FROM oem WHERE lower(domain)=?;", {label});
  return row ? oem_site_information(*row) : default_site_information(db, settings);
}

}  // namespace orvane
