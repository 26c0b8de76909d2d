#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

class RouteTable;

// What the server-settings page asks of the host's configuration editor.
struct ServerSettingsActions {
  std::function<Json()> list;  // {"items":[{"配置项","配置值"}],"warning"}
  std::function<Result<Done>(const std::vector<std::pair<std::string, std::string>>&)> set;
  std::function<Result<Done>()> restore_defaults;
  std::function<void()> restart;  // after the reply has gone out
};

// /api/admin/server-config/list, /set {"items":{name:value}}, /defaults, /restart (administrator only).
void register_server_settings_routes(RouteTable& routes, ServerSettingsActions actions);

}  // namespace orvane
