#pragma once
// A small HTTP server on 127.0.0.1 standing in for an upstream supplier: it
// answers the requests it receives with the statuses it was given, in order
// (the last one repeats), and records each request line.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

class FakeSupplier {
 public:
  // Answers with these statuses; a 2xx answer carries body.
  FakeSupplier(std::vector<int> statuses, std::string body);
  ~FakeSupplier();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<std::string> requests() const;  // request lines, in arrival order

 private:
  void run();
  void serve(int client);

  std::vector<int> statuses_;
  std::string body_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace orvane::test
