#pragma once
#include <functional>

#include "util/json.h"

namespace orvane {

class RouteTable;
class IniFile;

// What the update routes ask of the program's updater (the host's).
struct UpdateRouteActions {
  // {"version","version_new","version_type","update"} after check_latest_version.
  std::function<Json()> check;
  // check_latest_version, then the forced update when the published one is newer; true when it started.
  std::function<bool()> detect;
};

// /api/admin/update/check, /detect and /speed (administrator only).
void register_update_routes(RouteTable& routes, IniFile& config_ini, UpdateRouteActions actions);

}  // namespace orvane
