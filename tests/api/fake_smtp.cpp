/*
 * Runs one SMTP conversation per connection and keeps the mails it accepts for the test to
 * inspect. serve reads commands line by line, fills one SmtpMessage as AUTH, MAIL, RCPT and DATA
 * come in, and stores a copy when the data ends. Stored messages and the count of refused mails
 * share a mutex and a condition variable, on which the two wait methods sleep.
 */
#include "fake_smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace orvane::test {
namespace {

// Collects 6 bits per character and emits a byte whenever 8 are ready; bits holds the number of
// pending bits less 8. For "TWFu", T and W (19 and 22) make value 1238 with bits at 4, and 1238 >>
// 4 is 77, the letter M; the next two characters give "a" and "n".
std::string base64_decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int value = 0;
  int bits = -8;
  for (char c : text) {
    const auto pos = kAlphabet.find(c);
    if (pos == std::string::npos) continue;  // line breaks, padding
    value = (value << 6) | static_cast<int>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

std::string address_of(const std::string& line) {
  const auto open = line.find('<');
  const auto close = line.find('>', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Splits the byte stream into lines without their line break. Bytes received beyond a line stay in
// the buffer for the next call, so one reader has to serve the whole connection, including the
// AUTH and DATA exchanges.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  bool next(std::string& line) {
    for (;;) {
      const auto end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
      }
      pollfd p{fd_, POLLIN, 0};
      // A peer silent for 10 seconds is treated like a closed connection.
      if (poll(&p, 1, 10000) <= 0) return false;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

void send_line(int fd, const std::string& text) {
  const std::string line = text + "\r\n";
  [[maybe_unused]] auto n = send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

}  // namespace

std::string SmtpMessage::body() const {
  const auto split = data.find("\r\n\r\n");
  if (split == std::string::npos) return {};
  const std::string content = data.substr(split + 4);
  // The word is looked for anywhere in the headers, not in one particular field.
  if (data.substr(0, split).find("base64") != std::string::npos) return base64_decode(content);
  return content;
}

std::vector<SmtpMessage> FakeSmtp::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

bool FakeSmtp::wait_for(std::size_t count, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first sleep, so messages that arrived before the call count
  // too. False means the time ran out.
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return messages_.size() >= count; });
}

bool FakeSmtp::wait_for_refused(std::size_t count, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  // Both waits share arrived_; a wake-up meant for the other one just leads to another test of
  // this condition.
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return refused_ >= count; });
}

void FakeSmtp::serve(int client) {
  LineReader reader(client);
  SmtpMessage message;
  std::string line;
  send_line(client, "220 fake.smtp ESMTP ready");
  while (!server_.stopping() && reader.next(line)) {
    const std::string command = upper(line.substr(0, line.find(' ')));
    if (command == "EHLO") {
      // The hyphen after 250 tells the client that another line of the same answer follows.
      send_line(client, "250-fake.smtp");
      send_line(client, "250 AUTH LOGIN");
    } else if (command == "HELO") {
      send_line(client, "250 fake.smtp");
    } else if (command == "AUTH") {
      // AUTH LOGIN [initial user]
      std::string user_b64 = line.size() > 11 ? line.substr(11) : std::string();
      // "AUTH LOGIN " is 11 characters long, so a longer line already carries the user name;
      // otherwise it is asked for first.
      if (user_b64.empty()) {
        send_line(client, "334 VXNlcm5hbWU6");
        if (!reader.next(user_b64)) return;
      }
      send_line(client, "334 UGFzc3dvcmQ6");
      std::string password_b64;
      if (!reader.next(password_b64)) return;
      // Any login is accepted. The credentials stay in message, so they apply to each later mail
      // on this connection.
      message.user = base64_decode(user_b64);
      message.password = base64_decode(password_b64);
      send_line(client, "235 2.7.0 Authentication successful");
    } else if (command == "MAIL" && refusing_) {
      {
        std::lock_guard lock(mutex_);
        // Counted before the 554 goes out, so a client that has its answer is already included in
        // the count.
        ++refused_;
      }
      arrived_.notify_all();
      send_line(client, "554 5.7.1 Rejected");
    } else if (command == "MAIL") {
      message.from = address_of(line);
      // A connection may carry several mails; what the previous one left is dropped, except for
      // the login.
      message.recipients.clear();
      message.data.clear();
      send_line(client, "250 OK");
    } else if (command == "RCPT") {
      message.recipients.push_back(address_of(line));
      send_line(client, "250 OK");
    } else if (command == "DATA") {
      send_line(client, "354 End data with <CR><LF>.<CR><LF>");
      std::string data;
      while (reader.next(line) && line != ".") {
        if (!line.empty() && line[0] == '.') line.erase(0, 1);  // dot stuffing
        data += line + "\r\n";
      }
      message.data = data;
      {
        std::lock_guard lock(mutex_);
        // Stored before the 250 is sent, so a sender that sees success can rely on messages()
        // holding the mail.
        messages_.push_back(message);
      }
      arrived_.notify_all();
      send_line(client, "250 OK queued");
    } else if (command == "QUIT") {
      send_line(client, "221 Bye");
      return;
    } else if (command == "RSET" || command == "NOOP") {
      send_line(client, "250 OK");
    } else {
      send_line(client, "502 Command not implemented");
    }
  }
}

}  // namespace orvane::test
