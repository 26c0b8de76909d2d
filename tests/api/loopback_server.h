#pragma once
// The listening half of the tests' small fake servers: a socket on
// 127.0.0.1 at a free port and a thread that hands each connection, one at a
// time, to the owner's serve function and closes it afterwards.
#include <atomic>
#include <functional>
#include <thread>

namespace orvane::test {

// A port of 127.0.0.1 that was free a moment ago.
int free_port();

class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int client)> serve);
  ~LoopbackServer();  // waits for the connection in hand, then stops
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  bool stopping() const { return stopping_; }

 private:
  void run();

  std::function<void(int)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orvane::test
