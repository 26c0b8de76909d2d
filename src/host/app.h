#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "storage/data_paths.h"
#include "storage/database.h"
#include "storage/ini_file.h"
#include "storage/json_store.h"
#include "storage/server_config.h"
#include "storage/session_list.h"
#include "storage/shop_settings.h"
#include "web/route_table.h"
#include "web/templates.h"

namespace orvane {

class WebServer;


// The shop's shared state. Every member guards itself (own lock or atomic).
struct App {
  DataPaths paths;
  Database db;
  ShopSettings web_conf;
  JsonStore pay_conf{Json::object()};
  JsonStore tool_list{Json::array()};
  JsonStore robot_list{Json::array()};
  SessionList sessions;
  IniFile config_ini;
  ServerConfig server_config;  // touched only by the host thread
  RouteTable routes;
  TemplateStore templates;
  std::unique_ptr<WebServer> server;

  std::atomic<std::int64_t> visit_count{0};
  std::atomic<bool> started{false};
  std::atomic<bool> debug_logging{false};
  int port_override = 0;  // --port

  std::string site_template() const;
  void set_site_template(std::string text);
  std::string admin_token() const;
  void set_admin_token(std::string token);

 private:
  mutable std::mutex text_mutex_;
  std::string site_template_;
  std::string admin_token_;
};

App& app();

}  // namespace orvane
