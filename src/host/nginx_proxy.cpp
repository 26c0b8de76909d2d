/*
 * Checks the typed domain, builds two nginx texts and writes them below the first conf folder that
 * exists. default_nginx_setup only proposes folders; the disk is first looked at in adapt_nginx.
 * That function sends its input through proxy_domain before it forms a path or text, because the
 * text builders insert the domain unescaped. Nginx is not reloaded here, so the new files take
 * effect once the service restarts.
 */
#include "host/nginx_proxy.h"

#include "storage/file_io.h"
#include "storage/ini_file.h"
#include "storage/program_settings.h"
#include "util/encoding.h"
#include "util/strings.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

constexpr const char* kExample = "shop.example.com";
constexpr const char* kNoPanel = "未找到宝塔面板的Nginx进程，请启动宝塔面板的Nginx后重试";
constexpr const char* kWriteFailed = "写出Nginx配置文件失败，请以管理员身份运行本软件。";
constexpr const char* kDone = "配置成功，在宝塔面板重启Nginx服务后即可生效";

// Letters, digits, dots and hyphens only: the name goes into file paths and nginx directives.
bool plain_host_name(const std::string& name) {
  // 253 is the longest host name DNS allows. Refusing ".." and a leading dot keeps the name from
  // acting as a parent or hidden folder once it is part of a path.
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.find("..") != std::string::npos) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
      return false;
  // No slash, space, semicolon or brace gets this far, so the name stays one path component and
  // cannot end an nginx directive early.
  return true;
}

// Each part gets its own CRLF, the last one too: {"a", "b"} gives "a\r\nb\r\n".
std::string lines(std::initializer_list<std::string> parts) {
  std::string text;
  for (const auto& part : parts) text += part + "\r\n";
  return text;
}

}  // namespace

NginxProxySetup default_nginx_setup(const IniFile& ini, int port) {
  NginxProxySetup setup;
  setup.port = port;
  const std::string configured = program_setting(ini, "宝塔Nginx配置目录");
#ifdef _WIN32
  // A configured folder replaces the defaults entirely; if it does not exist, no drive is tried in
  // its place.
  if (!configured.empty()) {
    setup.conf_dirs.push_back(utf8_path(configured));
  } else {
    // Adds 24 candidates, C first, so the lowest drive letter wins when several hold the folder.
    for (char drive = 'C'; drive <= 'Z'; ++drive) setup.conf_dirs.push_back(std::string(1, drive) + ":\\BtSoft\\nginx\\conf");
  }
  // Written with forward slashes because these two go into nginx text, where a backslash is an
  // escape character. They do not follow the configured folder.
  setup.site_root = "C:/wwwroot";
  setup.log_dir = "C:/BtSoft/wwwlogs";
#else
  setup.conf_dirs.push_back(utf8_path(configured.empty() ? "/www/server/nginx/conf" : configured));
  setup.site_root = "/www/wwwroot";
  setup.log_dir = "/www/wwwlogs";
#endif
  return setup;
}

Result<std::string> proxy_domain(const std::string& raw) {
  const std::string input = trim(raw);
  if (input.empty()) return fail(kInvalid, std::string("请输入要解析的域名，域名要求：不包含http 及尾部 /  例如：") + kExample);
  const std::string refused = std::string("域名要求：不包含http 及尾部 /  正确格式：") + kExample;
  // Tested after trimming, and input is not empty here, so back() is valid. "shop.example.com/" is
  // refused, not shortened.
  if (starts_with(input, "http") || starts_with(input, "HTTP") || input.back() == '/' || input.back() == '\\')
    return fail(kInvalid, refused);
  std::string domain = replace_all(replace_all(input, "http://", ""), "https://", "");
  domain = replace_all(domain, "/", "");
  if (!plain_host_name(domain)) return fail(kInvalid, refused);
  return domain;
}

// The domain must already have passed proxy_domain. Includes with a wildcard may match nothing,
// but php/00.conf is named outright, so nginx refuses the configuration if it is absent.
std::string nginx_site_text(const std::string& d, const NginxProxySetup& s) {
  return lines({"server",
                "{",
                "    listen 80;",
                "    server_name " + d + ";",
                "    index index.php index.html index.htm default.php default.htm default.html;",
                "    root " + s.site_root + "/" + d + ";",
                "",
                "    #START-ERROR-PAGE",
                "    #error_page 403 /403.html;",
                "    error_page 404 /404.html;",
                "    #error_page 502 /502.html;",
                "    #END-ERROR-PAGE",
                "",
                "    #HTTP_TO_HTTPS_START",
                "    #HTTP_TO_HTTPS_END",
                "    #LIMIT_INFO_START",
                "    #LIMIT_INFO_END",
                "    #SSL-INFO-START",
                "    #SSL-INFO-END",
                "",
                "    #反代清理缓存配置",
                "    location ~ /purge(/.*) {",
                "        proxy_cache_purge cache_one $1$is_args$args;",
                "    }",
                "    #proxy 反向代理",
                "    include proxy/" + d + "/*.conf;",
                "",
                "    #PHP-INFO-START ",
                "    include php/00.conf;",
                "    #PHP-INFO-END",
                "",
                "    #REWRITE-START",
                "    include rewrite/" + d + "/*.conf;",
                "    #REWRITE-END",
                "",
                "    #redirect 重定向",
                "    include redirect/" + d + "/*.conf;",
                "",
                "    #禁止访问的文件或目录",
                "    location ~ ^/(\\.user.ini|\\.htaccess|\\.git|\\.svn|\\.project|LICENSE|README.md) {",
                "        return 404;",
                "    }",
                "",
                "    #一键申请SSL证书验证目录相关设置",
                "    location ~ \\.well-known {",
                "        allow all;",
                "    }",
                "",
                "    access_log  " + s.log_dir + "/" + d + ".log;",
                "    error_log  " + s.log_dir + "/" + d + ".error.log;",
                "}"});
}

std::string nginx_proxy_rule_text(int port) {
  return lines({"location /",
                "{",
                "    expires 12h;",
                "    if ($request_uri ~* \"(php|jsp|cgi|asp|aspx)\")",
                "    {",
                "         expires 0;",
                "    }",
                "    proxy_pass http://127.0.0.1:" + std::to_string(port) + ";",
                "    proxy_set_header Host $host;",
                "    proxy_set_header X-Real-IP $remote_addr;",
                "    proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;",
                "    proxy_set_header REMOTE-HOST $remote_addr;",
                "",
                "    add_header Cache-Control no-cache;",
                "    add_header X-Cache $upstream_cache_status;",
                "",
                "    proxy_set_header Accept-Encoding \"\";",
                "    sub_filter_once off;",
                "",
                "    #开启缓存",
                "    #proxy_cache cache_one;",
                "    #proxy_cache_key $host$uri$is_args$args;",
                "    #proxy_cache_valid 200 304 301 302 12h;",
                "}"});
}

Result<Done> adapt_nginx(const std::string& input, const NginxProxySetup& setup, IniFile& ini) {
  auto domain = proxy_domain(input);
  if (!domain) return domain.failure();
  const std::string& d = *domain;
  // Stored before the folder search, so the domain is remembered even if a later step fails.
  ini.write("Nginx反向代理", d);
  std::error_code ec;
  const fs::path* found = nullptr;
  // The error_code overload makes an absent drive count as "no" instead of throwing. found points
  // into setup.conf_dirs, which outlives its use.
  for (const auto& dir : setup.conf_dirs)
    if (fs::is_directory(dir, ec)) {
      found = &dir;
      break;
    }
  if (!found) return fail(kInvalid, kNoPanel);
  // A failure to create the folder is not checked here; it shows up as the failed write that
  // follows.
  fs::create_directories(*found / "vhost", ec);
  if (!write_file_atomic(*found / "vhost" / (d + ".conf"), nginx_site_text(d, setup))) return fail(kInternal, kWriteFailed);
  // The site file reads "proxy/D/*.conf" relative to this folder.
  const fs::path rule_dir = *found / "proxy" / d;
  fs::create_directories(rule_dir, ec);
  // If this write fails, the site file above stays in place. Running again with the same domain
  // replaces both files.
  if (!write_file_atomic(rule_dir / "orvane.conf", nginx_proxy_rule_text(setup.port))) return fail(kInternal, kWriteFailed);
  return Done{kDone};
}

}  // namespace orvane
