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
  int threads = 10;                                  // 线程数: workers running route handlers
  int io_threads = 2;                                // 网络线程数: read, parse, static files, write
  std::size_t queue_limit = 512;                     // 处理队列上限: requests waiting for a worker; past it 503.
                                                     // A burst of a few hundred buyers waits (well under a second).
  int retry_after_seconds = 5;                       // 繁忙重试秒数: the Retry-After of that 503
  std::filesystem::path web_root;                    // 网页
  std::filesystem::path file_root;                   // 上传目录: served at /file/ instead of web_root/file; empty: none
  std::filesystem::path temp_dir;                    // uploads in flight
  std::vector<std::string> index_names;              // 网页-首页名称
  std::string not_found_page = "404.html";           // 网页-404, relative to web_root
  bool gzip = true;                                  // GZIP
  std::uint64_t static_cache_bytes = 64ull * 1024 * 1024;      // 静态缓存-最大尺寸 (KB): gzip forms kept,
                                                               // least recently used dropped first
  std::uint64_t static_cache_file_limit = 1024ull * 1024;      // 静态缓存-单文件最大尺寸 (KB): larger files
                                                               // are never gzipped on the fly
  std::uint64_t body_limit = 16384ull * 1024;        // 提交参数尺寸 (KB)
  std::uint64_t upload_limit = 64ull * 1024 * 1024;  // 上传尺寸
  std::uint64_t form_limit = 4096ull * 1024;         // 表单参数尺寸 (KB): form, JSON and non-upload multipart bodies;
                                                     // fits a 100 000-key import (~3.5 MB of JSON)
  std::size_t max_params = 1000;                     // 参数数量上限: query + body, JSON keys at any depth
  int json_depth = 64;                               // 参数嵌套深度上限: JSON body nesting
  int read_timeout_ms = 30000;                       // each read of a request must progress within this
  int keep_alive_seconds = 5;                        // 保持连接时间: idle time between requests
  int header_timeout_seconds = 10;                   // 请求头超时: the whole header, from its first byte
                                                     // (from the accept for a connection's first request)
  std::uint64_t body_min_rate = 4096;                // 请求体最低速率 (bytes/s): the body deadline grows with
                                                     // its size at this rate; 0 leaves only read_timeout_ms
  int body_grace_seconds = 10;                       // 请求体宽限时间: added to that deadline
  std::size_t max_connections = 1000;                // 最大连接数: past it idle keep-alive connections and
                                                     // connections without a whole header yet are closed,
                                                     // oldest first, else the newcomer; 0: no cap
  std::size_t max_connections_per_address = 64;      // 单IP最大连接数: a trusted proxy has no cap; 0: no cap
  std::string real_ip_header = "X-Real-IP";          // 真实IP请求头: the client address a trusted proxy names
  std::vector<std::string> trusted_proxies = {"127.0.0.1", "::1"};  // 允许代理地址
  std::uint64_t raw_body_limit = 64 * 1024;          // bodies that are neither forms, JSON nor uploads
  std::string default_content_type = "text/html";    // 渲染-默认文档类型
  std::string api_prefix;                            // paths answered in JSON (refusals, default type); "" for none
  std::string session_name = "JSTEESESSID";          // SESSION名称
  int session_minutes = 1440;                        // SESSION时间
};

// The HTTP/1.1 server: static files from web_root first, then the route
// table. I/O threads read, serve static files and write; route handlers run
// on a pool of workers. start() returns once listening.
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
