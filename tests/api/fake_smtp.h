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

#include "loopback_server.h"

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
  // Listens on a free port as soon as it is made.
  int port() const { return server_.port(); }
  std::vector<SmtpMessage> messages() const;
  // Waits until at least count messages arrived.
  bool wait_for(std::size_t count, int timeout_ms = 5000) const;
  // While on, every MAIL FROM is answered 554 and counted as refused.
  void refuse_mail(bool on) { refusing_ = on; }
  // Waits until at least count mails were refused.
  bool wait_for_refused(std::size_t count, int timeout_ms = 5000) const;

 private:
  void serve(int client);

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<SmtpMessage> messages_;
  std::atomic<bool> refusing_{false};
  std::size_t refused_ = 0;
  LoopbackServer server_{[this](int client) { serve(client); }};  // last: stops before the rest goes
};

}  // namespace orvane::test
