/*
 * Gives a fake server both halves of one HTTP exchange on a connected socket. The caller reads a
 * request, chooses an answer from its method, path, query or body, and then writes one reply.
 * Nothing is kept between calls, and neither function closes the socket.
 */
#pragma once
// Reading one HTTP request and writing one reply on a fake server's socket.
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orvane::test {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  std::string path() const { return target.substr(0, target.find('?')); }
  std::string query() const {
    const auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
  }
};

// The head and as much body as Content-Length announces; nothing on a
// broken or silent connection.
inline std::optional<FakeRequest> read_fake_request(int client) {
  std::string data;
  std::size_t head_end = std::string::npos;
  std::size_t wanted = 0;
  // The first condition keeps reading until the blank line is found, the second until the body is
  // complete. With head_end at 50 and a Content-Length of 10, reading stops at 64 bytes.
  while (head_end == std::string::npos || data.size() < head_end + 4 + wanted) {
    pollfd p{client, POLLIN, 0};
    // The 5 seconds limit each wait for more bytes, not the whole request.
    if (poll(&p, 1, 5000) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    data.append(chunk, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      const auto length = data.find("Content-Length:");
      if (length != std::string::npos && length < head_end) wanted = std::strtoul(data.c_str() + length + 15, nullptr, 10);
    }
  }
  FakeRequest request;
  const std::string line = data.substr(0, data.find("\r\n"));
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  request.method = line.substr(0, first);
  // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so six characters from 4 on give
  // "/a?b=1".
  request.target = line.substr(first + 1, second - first - 1);
  request.body = data.substr(head_end + 4, wanted);
  return request;
}

inline void send_fake_reply(int client, int status, const std::string& content_type, const std::string& body) {
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + content_type +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                            body;
  // MSG_NOSIGNAL turns a client that has hung up into a failed send instead of a SIGPIPE that
  // would end the test process.
  [[maybe_unused]] auto n = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
}

}  // namespace orvane::test
