#pragma once
#include <string_view>

#include "util/json.h"

namespace orvane {

class Database;
class ShopSettings;

// The map the shop page and /api/info/info are filled from: the default
// site, or the OEM sub-site whose label is the first label of the request's
// "domain" header (else of its Host).
Json site_information(Database& db, const ShopSettings& settings, std::string_view domain_header,
                      std::string_view host_header);

}  // namespace orvane
