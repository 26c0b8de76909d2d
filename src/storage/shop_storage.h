#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "storage/code_store.h"
#include "storage/data_paths.h"
#include "storage/database.h"
#include "storage/ini_file.h"
#include "storage/json_store.h"
#include "storage/server_config.h"
#include "storage/session_list.h"
#include "storage/session_table.h"
#include "storage/shop_settings.h"
#include "storage/throttle_store.h"
#include "storage/visit_counters.h"

namespace orvane {

// Everything the shop keeps: its files, the database and the stores bound to
// them. One instance, built by the program's start and passed by reference;
// every member guards itself.
struct ShopStorage {
  DataPaths paths;
  IniFile config_ini;          // 数据/Config.ini
  ServerConfig server_config;  // 配置.conf, touched only while starting
  Database db;
  ShopSettings settings;  // WebConf.json
  JsonStore pay_conf{Json::object()};
  JsonStore tool_list{Json::array()};
  JsonStore robot_list{Json::array()};
  SessionList session_file;                     // Session.json
  std::unique_ptr<SessionTable> session_table;  // PostgreSQL: shared by the instances
  SessionStore& sessions() { return session_table ? static_cast<SessionStore&>(*session_table) : session_file; }
  // Requests per client (the rate limit) and the shop's page views: this
  // process's, or shared by the instances on one PostgreSQL database (set
  // where the database is opened). Page views are saved in Config.ini and by
  // the day job.
  std::unique_ptr<VisitCounters> visits = std::make_unique<VisitCounters>();
  // One-time codes (login links, QQ callbacks, password resets), the same way.
  std::shared_ptr<CodeStore> codes = memory_code_store();
  // The failure windows of the throttle named scope, the same way.
  std::shared_ptr<ThrottleStore> throttle_store(const std::string& scope) {
    return db.kind() == DatabaseKind::Postgres ? database_throttle_store(db, scope) : memory_throttle_store();
  }
};

}  // namespace orvane
