#pragma once
// A small SMTP server on 127.0.0.1 for tests: one connection at a time,
// enough of the protocol for libcurl (EHLO/HELO, AUTH LOGIN, MAIL, RCPT,
// DATA, RSET, NOOP, QUIT), recording every message it accepts.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

struct SmtpMessage {
  std::string from;                     // MAIL FROM address
  std::vector<std::string> recipients;  // RCPT TO addresses
  std::string user;                     // AUTH LOGIN user name (decoded)
  std::string password;                 // AUTH LOGIN password (decoded)
  std::string data;                     // the message text after DATA
  // The decoded HTML body (base64 transfer encoding undone).
  std::string body() const;
};

class FakeSmtp {
 public:
  FakeSmtp();  // listens on a free port at once
  ~FakeSmtp();
  int port() const { return port_; }
  std::vector<SmtpMessage> messages() const;
  // Waits until at least count messages arrived.
  bool wait_for(std::size_t count, int timeout_ms = 5000) const;

 private:
  void run();
  void serve(int client);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<SmtpMessage> messages_;
};

}  // namespace orvane::test
