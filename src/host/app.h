#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "storage/database.h"
#include "storage/ini_file.h"
#include "storage/json_store.h"
#include "storage/server_config.h"
#include "storage/session_list.h"
#include "web/route_table.h"
#include "web/templates.h"

namespace orvane {

class WebServer;

struct AppPaths {
  std::filesystem::path run_dir;     // folder of the program file
  std::filesystem::path data_root;   // DataRoot
  std::filesystem::path data_dir;    // DataRoot/数据
  std::filesystem::path file_dir;    // DataRoot/网页/file
  std::filesystem::path tmp_dir;     // DataRoot/网页/tmp
  std::filesystem::path wechat_dir;  // DataRoot/网页/wechat
  std::filesystem::path config_ini;  // DataRoot/数据/Config.ini
  std::filesystem::path web_dir() const { return data_root / "网页"; }
  std::filesystem::path template_dir() const { return data_root / "模板"; }
  std::filesystem::path server_config() const { return data_root / "配置.conf"; }
  std::filesystem::path database() const { return data_dir / "data.db"; }
};

// The shop's shared state. Every member guards itself (own lock or atomic).
struct App {
  AppPaths paths;
  Database db;
  JsonStore web_conf{Json::object()};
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
