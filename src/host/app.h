#pragma once
// Bridge for code that has not moved to constructor dependencies yet.
#include <atomic>
#include <cstdint>

#include "storage/shop_storage.h"

namespace orvane {

class WebServer;

struct App {
  DataPaths& paths;
  Database& db;
  ShopSettings& web_conf;
  JsonStore& pay_conf;
  JsonStore& tool_list;
  SessionList& sessions;
  IniFile& config_ini;
  std::atomic<std::int64_t>& visit_count;
  WebServer* server = nullptr;
};

void bind_app(ShopStorage& storage);
App& app();

}  // namespace orvane
