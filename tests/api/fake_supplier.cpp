/*
 * Replays a list of statuses, one per complete request, and notes the request lines for the test
 * to compare. serve reads the request, records it and picks its status in one locked step, then
 * waits if told to and replies. The list of statuses must not be empty, since serve indexes it
 * without a check.
 */
#include "fake_supplier.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>

namespace orvane::test {

FakeSupplier::FakeSupplier(std::vector<int> statuses, std::string body, int answer_after_ms)
    : statuses_(std::move(statuses)), body_(std::move(body)), answer_after_ms_(answer_after_ms) {}

std::string FakeSupplier::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
}

std::vector<std::string> FakeSupplier::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeSupplier::serve(int client) {
  // Reads the head and as much body as Content-Length announces.
  std::string data;
  std::size_t head_end = std::string::npos;
  std::size_t wanted = 0;
  while (head_end == std::string::npos || data.size() < head_end + 4 + wanted) {
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return;
    char chunk[4096];
    const ssize_t n = recv(client, chunk, sizeof chunk, 0);
    // An incomplete request is neither recorded nor does it use up a status.
    if (n <= 0) return;
    data.append(chunk, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      const auto length = data.find("Content-Length:");
      if (length != std::string::npos && length < head_end) wanted = std::strtoul(data.c_str() + length + 15, nullptr, 10);
    }
  }
  int status = 0;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(data.substr(0, data.find("\r\n")));
    // With statuses {500, 200}, the first request takes index 0, the second index 1, and the third
    // min(3, 2) - 1, which is 1 again.
    status = statuses_[std::min(requests_.size(), statuses_.size()) - 1];
  }
  // Sleeping after the lock is released lets requests() show the request while its answer is still
  // pending.
  if (answer_after_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer_after_ms_));
  const std::string body = status >= 200 && status < 300 ? body_ : "busy";
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/plain\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  [[maybe_unused]] auto n = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
}

}  // namespace orvane::test
