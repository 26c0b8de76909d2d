#pragma once
#include <string>

#include "web/server.h"

namespace orvane {

class ServerConfig;
struct DataPaths;
struct ShopStorage;

// Server options from the configuration items (port, threads, limits, ...);
// port_override (--port) wins when positive.
ServerOptions server_options_from(const ServerConfig& config, const DataPaths& paths, int port_override);

// 数据库类型 PostgreSQL: the shop's data lives in the database the item
// PostgreSQL连接 (a libpq connection string) names; else in data.db.
bool uses_postgres(const ServerConfig& config);
std::string postgres_conninfo(const ServerConfig& config);

// Loads 配置.conf, rewrites the install-dependent items, opens the database,
// binds the stores read before the upgrade and starts the logs. False when
// the shop cannot run (the caller exits).
bool open_storage(ShopStorage& storage);
// Brings the data up to this version: the shop page template, the schema
// migrations, hashed passwords; then binds the remaining stores.
void upgrade_data(ShopStorage& storage);
// Upgrades 网页/index.html into the shop page template.
void upgrade_site_template(const DataPaths& paths);

}  // namespace orvane
