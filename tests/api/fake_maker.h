#pragma once
// The maker's pages on 127.0.0.1: the address lookup ("/cityjson"), the
// version page and the download of a program file (HEAD, ranges, and a
// connection cut part-way when told).
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace orvane::test {

class FakeMaker {
 public:
  FakeMaker();
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  // What "/cityjson" answers (404 when empty).
  void set_city_json(std::string body);
  // The version page at "/forum.php" and the file at "/files/<name>".
  void set_version_page(std::string html);
  void set_file(std::string name, std::string bytes);
  // The next download answers its headers in full but closes after this many body bytes.
  void cut_next_download_after(std::size_t bytes);
  // The Range headers of the downloads so far ("" for none).
  std::vector<std::string> download_ranges() const;

 private:
  void serve(int client);

  mutable std::mutex mutex_;
  std::string city_json_;
  std::string version_page_;
  std::string file_name_, file_bytes_;
  std::size_t cut_after_ = 0;
  std::vector<std::string> ranges_;
  LoopbackServer server_{[this](int client) { serve(client); }};
};

// A page that announces the version with its file and checksum.
std::string version_page_html(const std::string& version, const std::string& file_url, const std::string& sha256,
                              const std::string& minimum = "5.0");

}  // namespace orvane::test
