// The server's start and stop: one io_context on a few I/O threads accepting
// sockets, the request workers, and the minute's session sweep.
#include "web/server.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "web/connection.h"
#include "web/request_reading.h"
#include "web/server_state.h"

namespace orvane {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using web_detail::ServerState;
using web_detail::is_trusted_proxy;
using web_detail::serve_connection;

constexpr auto kSessionSweep = std::chrono::minutes(1);

// The peer's address without port; an IPv4 address mapped into IPv6 as IPv4.
std::string peer_address(const tcp::socket& socket) {
  // The peer may already have disconnected, in which case there is no endpoint and the address is
  // empty.
  boost::system::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  if (ec) return {};
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

}  // namespace

struct WebServer::Impl {
  Impl(ServerOptions options, const RouteTable& routes, const TemplateStore& templates)
      : state(std::move(options), routes, templates),
        ioc(std::max(1, state.options.io_threads)),
        acceptor(ioc),
        accept_retry(ioc),
        sweep_timer(ioc) {}

  void accept() {
    // Each accepted socket gets its own strand, so handlers bound to it do not overlap although
    // several threads run the io_context. Only one accept is pending at a time, and each
    // completion arms the next.
    acceptor.async_accept(net::make_strand(ioc), [this](boost::system::error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly instead of spinning.
        accept_retry.expires_after(std::chrono::milliseconds(50));
        accept_retry.async_wait([this](boost::system::error_code wait_error) {
          // A cancelled wait reports an error and must not start accepting again.
          if (!wait_error) accept();
        });
        return;
      }
      boost::system::error_code ignored;
      const std::string peer = peer_address(socket);
      // Zero lifts the cap: many clients share the address of a proxy.
      const std::size_t per_address = is_trusted_proxy(state.options, peer) ? 0 : state.options.max_connections_per_address;
      if (!state.connections.make_room(state.options.max_connections)) {
        socket.close(ignored);  // full of busy connections: turned away at once
        return accept();
      }
      socket.set_option(tcp::no_delay(true), ignored);
      serve_connection(std::move(socket), state, peer, per_address);
      accept();
    });
  }

  void sweep_sessions() {
    sweep_timer.expires_after(kSessionSweep);
    sweep_timer.async_wait([this](boost::system::error_code ec) {
      // Cancelling the timer ends the chain; otherwise each sweep arms the next one after it has
      // purged.
      if (ec) return;
      state.sessions.purge_expired();
      sweep_sessions();
    });
  }

  ServerState state;  // declared first: destroyed after the io_context and its connections
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer accept_retry;
  net::steady_timer sweep_timer;
  std::vector<std::thread> threads;
  std::atomic<bool> running{false};
  std::uint16_t bound_port = 0;
  // Serializes start() and stop(), which both change the acceptor, the timers and the thread list.
  std::mutex control_mutex;
};

WebServer::WebServer(ServerOptions options, const RouteTable& routes, const TemplateStore& templates)
    : impl_(std::make_unique<Impl>(std::move(options), routes, templates)) {}

WebServer::~WebServer() { stop(); }

bool WebServer::start() {
  std::lock_guard lock(impl_->control_mutex);
  if (impl_->running) return true;
  const ServerOptions& options = impl_->state.options;
  boost::system::error_code ec;
  std::string address = options.address;
  if (address.empty() || address == "*") address = "0.0.0.0";
  const auto ip = net::ip::make_address(address, ec);
  if (ec) return false;
  const tcp::endpoint endpoint{ip, options.port};

  // After an earlier stop() the context stays stopped, and run() would return at once without
  // this.
  if (impl_->ioc.stopped()) impl_->ioc.restart();
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the previous one succeeded, so ec still holds the first failure at the
  // check below.
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    // Leaves the acceptor closed, so that a later start() can open it again.
    acceptor.close(ignored);
    return false;
  }
  // With port 0 the system picks the port, so it has to be read back from the socket.
  impl_->bound_port = acceptor.local_endpoint(ec).port();
  if (!options.temp_dir.empty()) {
    std::error_code fs_error;
    std::filesystem::create_directories(options.temp_dir, fs_error);
  }
  impl_->state.sessions.set_lifetime_minutes(options.session_minutes);
  impl_->state.stopping = false;
  // The accept and the sweep are queued before any thread starts; run() returns when it has no
  // work, which would end the threads immediately.
  impl_->accept();
  impl_->sweep_sessions();

  impl_->state.workers.start();
  const int count = std::max(1, options.io_threads);
  for (int i = 0; i < count; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] {
      // An exception from a handler leaves run(), but the context is still usable, so the thread
      // logs it and enters run() again. A normal return ends the thread.
      while (true) {
        try {
          impl->ioc.run();
          return;
        } catch (const std::exception& error) {
          std::fprintf(stderr, "orvane web: %s\n", error.what());
        }
      }
    });
  }
  impl_->running = true;
  return true;
}

void WebServer::stop() {
  std::lock_guard lock(impl_->control_mutex);
  // Only the call that flips the flag does the shutdown; a second stop(), such as the
  // destructor's, returns here.
  if (!impl_->running.exchange(false)) return;
  impl_->state.stopping = true;
  // The I/O threads end first and the workers after them, so a joined I/O thread can no longer
  // hand over jobs while the workers stop. The acceptor and timers are touched only after those
  // joins.
  impl_->ioc.stop();
  for (auto& thread : impl_->threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // stop() called from a handler: that thread ends on its own
    } else if (thread.joinable()) {
      thread.join();
    }
  }
  impl_->threads.clear();
  impl_->state.workers.stop();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->accept_retry.cancel();
  impl_->sweep_timer.cancel();
}

bool WebServer::running() const { return impl_->running; }

std::uint16_t WebServer::port() const { return impl_->bound_port; }

KitSessionStore& WebServer::sessions() { return impl_->state.sessions; }

}  // namespace orvane
