/*
 * Answers each connection with a page or a file that the test has set beforehand. The setters and
 * serve share their state under one mutex; serve copies what it needs, unlocks and only then
 * sends, so a slow client does not hold up the test. A file download also records its Range header
 * and uses up a pending cut. The helpers above the class read the request head, look up a header
 * and build and send the reply.
 */
#include "fake_maker.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

namespace orvane::test {
namespace {

// Returns what has arrived once the blank line is in, the peer closes or the size limit is
// reached, so the result may be an incomplete head.
std::string read_head(int client) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const auto got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return head;
}

// Searches a lower-cased copy but cuts the value from the original, whose offsets are the same, so
// the value keeps its case. The leading line break in the search text makes the name match only at
// the start of a header line. A missing header gives an empty string.
std::string header_of(const std::string& head, std::string name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  // The 3 covers the line break before the name and the colon after it.
  const auto start = at + 3 + name.size();
  const auto end = head.find("\r\n", start);
  std::string value = head.substr(start, end - start);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

void send_all(int client, const std::string& bytes) {
  std::size_t sent = 0;
  // One send may take only part of a large body, so the rest is offered again until all is sent or
  // the peer is gone.
  while (sent < bytes.size()) {
    const auto n = send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The length is passed apart from the body so that a reply can announce more bytes than it
// carries.
std::string reply(const std::string& status, const std::string& extra_headers, const std::string& body,
                  std::size_t length) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra_headers +
         "Connection: close\r\n\r\n" + body;
}

}  // namespace

FakeMaker::FakeMaker() = default;

void FakeMaker::set_city_json(std::string body) {
  std::lock_guard lock(mutex_);
  city_json_ = std::move(body);
}

void FakeMaker::set_version_page(std::string html) {
  std::lock_guard lock(mutex_);
  version_page_ = std::move(html);
}

// Name and bytes change under one lock, so a request cannot meet the new name with the old bytes.
void FakeMaker::set_file(std::string name, std::string bytes) {
  std::lock_guard lock(mutex_);
  file_name_ = std::move(name);
  file_bytes_ = std::move(bytes);
}

void FakeMaker::cut_next_download_after(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  cut_after_ = bytes;
}

std::vector<std::string> FakeMaker::download_ranges() const {
  std::lock_guard lock(mutex_);
  return ranges_;
}

void FakeMaker::serve(int client) {
  const std::string head = read_head(client);
  const bool head_only = head.rfind("HEAD ", 0) == 0;
  const auto path_start = head.find(' ') + 1;
  std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
  path = path.substr(0, path.find('?'));
  std::unique_lock lock(mutex_);
  const std::string text_type = "Content-Type: text/html; charset=utf-8\r\n";
  if (path == "/cityjson") {
    const std::string body = city_json_;
    lock.unlock();
    send_all(client, body.empty() ? reply("404 Not Found", "", "", 0) : reply("200 OK", text_type, body, body.size()));
    return;
  }
  if (path == "/forum.php") {
    const std::string body = version_page_;
    lock.unlock();
    send_all(client, reply("200 OK", text_type, body, body.size()));
    return;
  }
  // A file without bytes counts as not set; this also keeps the size() - 1 in Content-Range from
  // wrapping below zero.
  if (path != "/files/" + file_name_ || file_bytes_.empty()) {
    lock.unlock();
    send_all(client, reply("404 Not Found", "", "", 0));
    return;
  }
  const std::string bytes = file_bytes_;
  // Answered before the range is recorded and the cut is taken, so a HEAD request affects neither.
  if (head_only) {
    lock.unlock();
    send_all(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                         "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n");
    return;
  }
  const std::string range = header_of(head, "Range");
  ranges_.push_back(range);
  const std::size_t cut = cut_after_;
  // The cut serves one download only; 0 stands for no cut.
  cut_after_ = 0;
  lock.unlock();
  std::size_t from = 0;
  // Only the start of the range is used. For a 10-byte file, "bytes=4-" sends the 6 bytes from
  // offset 4 with "bytes 4-9/10". The limit to size() keeps substr from throwing.
  if (range.rfind("bytes=", 0) == 0) from = std::min<std::size_t>(std::strtoull(range.c_str() + 6, nullptr, 10), bytes.size());
  const std::string body = bytes.substr(from);
  std::string headers = "Content-Type: application/octet-stream\r\n";
  std::string status = "200 OK";
  if (!range.empty()) {
    status = "206 Partial Content";
    headers += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(bytes.size() - 1) + "/" +
               std::to_string(bytes.size()) + "\r\n";
  }
  // A cut connection: the whole length is promised, part of it sent.
  send_all(client, reply(status, headers, cut > 0 ? body.substr(0, cut) : body, body.size()));
}

std::string version_page_html(const std::string& version, const std::string& file_url, const std::string& sha256,
                              const std::string& minimum) {
  return "<html><body><div class=\"t_f\">状态：" + version + "测试版本<br>最低支持版本：" + minimum +
         "/说明<br><a href=\"" + file_url + "\">下载</a><br>SHA256：" + sha256 + "</div></body></html>";
}

}  // namespace orvane::test
