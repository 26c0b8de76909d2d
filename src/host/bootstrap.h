#pragma once
#include "web/server.h"

namespace orvane {

class ServerConfig;
struct Services;

// Server options from the configuration items (port, threads, limits, ...).
ServerOptions server_options_from(const ServerConfig& config);

// Loads 配置.conf, rewrites the install-dependent items, opens the database,
// registers routes and filters, starts listening and runs the post-start
// sequence. Returns false when the shop cannot run (the caller exits).
bool start_server(Services& services);
void stop_server();
// Upgrades 网页/index.html into the shop page template.
void upgrade_site_template();
void run_post_start();

}  // namespace orvane
