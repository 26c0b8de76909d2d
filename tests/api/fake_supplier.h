#pragma once
// A small HTTP server on 127.0.0.1 standing in for an upstream supplier: it
// answers the requests it receives with the statuses it was given, in order
// (the last one repeats), and records each request line.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"

namespace orvane::test {

class FakeSupplier {
 public:
  // Answers with these statuses; a 2xx answer carries body. answer_after_ms:
  // how long it thinks before answering (a supplier slower than the shop waits).
  FakeSupplier(std::vector<int> statuses, std::string body, int answer_after_ms = 0);
  int port() const { return server_.port(); }
  std::string url(const std::string& path) const;
  std::vector<std::string> requests() const;  // request lines, in arrival order

 private:
  void serve(int client);

  std::vector<int> statuses_;
  std::string body_;
  int answer_after_ms_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  LoopbackServer server_{[this](int client) { serve(client); }};  // last: stops before the rest goes
};

}  // namespace orvane::test
