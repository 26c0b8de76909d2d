#pragma once
// Internal to the server: what every connection of one server shares.
#include <atomic>
#include <utility>

#include "web/connection_registry.h"
#include "web/kit_session.h"
#include "web/server.h"
#include "web/server_static.h"
#include "web/worker_pool.h"

namespace orvane::web_detail {

struct ServerState {
  ServerState(ServerOptions opts, const RouteTable& route_table, const TemplateStore& template_store)
      : options(std::move(opts)), routes(route_table), templates(template_store),
        sessions(options.session_minutes), static_files(options) {}

  ServerOptions options;
  const RouteTable& routes;
  const TemplateStore& templates;
  KitSessionStore sessions;
  StaticFiles static_files;
  WorkerPool workers;
  ConnectionRegistry connections;
  std::atomic<bool> stopping{false};
};

}  // namespace orvane::web_detail
