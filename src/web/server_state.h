#pragma once
// Internal to the server: what every connection of one server shares.
#include <algorithm>
#include <atomic>
#include <utility>

#include "util/worker_threads.h"
#include "web/connection_registry.h"
#include "web/kit_session.h"
#include "web/server.h"
#include "web/server_static.h"

namespace orvane::web_detail {

// Route handlers may block (the database writer, password hashing, outside
// calls): they run on the request workers, so that reading, static files and
// writing never wait behind them. Past queue_limit waiting requests one is
// refused at once. A worker out of jobs looks briefly for the next before it
// sleeps: under load one comes within microseconds.
inline WorkerThreads::Options request_worker_options(const ServerOptions& options) {
  WorkerThreads::Options workers;
  workers.name = "请求线程";
  workers.threads = std::max(1, options.threads);
  workers.max_waiting = options.queue_limit;
  workers.spins = 64;
  return workers;
}

struct ServerState {
  ServerState(ServerOptions opts, const RouteTable& route_table, const TemplateStore& template_store)
      : options(std::move(opts)), routes(route_table), templates(template_store),
        sessions(options.session_minutes), static_files(options),
        workers(request_worker_options(options)) {}

  ServerOptions options;
  const RouteTable& routes;
  const TemplateStore& templates;
  KitSessionStore sessions;
  StaticFiles static_files;
  WorkerThreads workers;
  ConnectionRegistry connections;
  std::atomic<bool> stopping{false};
};

}  // namespace orvane::web_detail
