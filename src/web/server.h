#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

class RouteTable;
class TemplateStore;
class KitSessionStore;

// Everything the server takes from 配置.conf (read by the host).
struct ServerOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = 80;
  int threads = 10;                                  // 线程数
  std::filesystem::path web_root;                    // 网页
  std::filesystem::path temp_dir;                    // uploads in flight
  std::vector<std::string> index_names;              // 网页-首页名称
  std::string not_found_page = "404.html";           // 网页-404, relative to web_root
  bool gzip = true;                                  // GZIP
  std::uint64_t body_limit = 16384ull * 1024;        // 提交参数尺寸 (KB)
  std::uint64_t upload_limit = 64ull * 1024 * 1024;  // 上传尺寸
  std::uint64_t form_limit = 4096ull * 1024;         // 表单参数尺寸 (KB): form, JSON and non-upload multipart bodies;
                                                     // fits a 100 000-key import (~3.5 MB of JSON)
  std::size_t max_params = 1000;                     // 参数数量上限: query + body, JSON keys at any depth
  int json_depth = 64;                               // 参数嵌套深度上限: JSON body nesting
  int read_timeout_ms = 30000;                       // each read of a request must progress within this
  int keep_alive_seconds = 5;                        // 保持连接时间: idle time between requests
  std::string default_content_type = "text/html";    // 渲染-默认文档类型
  std::string session_name = "JSTEESESSID";          // SESSION名称
  int session_minutes = 1440;                        // SESSION时间
};

// The HTTP/1.1 server: static files from web_root first, then the route
// table. Runs on its own worker threads; start() returns once listening.
class WebServer {
 public:
  WebServer(ServerOptions options, const RouteTable& routes, const TemplateStore& templates);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  bool start();  // false when the port cannot be bound
  void stop();
  bool running() const;
  std::uint16_t port() const;  // the bound port (useful with port 0)
  KitSessionStore& sessions();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
