#pragma once
// Puts the shop behind the panel's nginx: a site file for the domain and a
// reverse-proxy rule that forwards it to the shop's port.
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace orvane {

class IniFile;

struct NginxProxySetup {
  // Folders that may hold the panel's nginx vhost/ and proxy/ folders; the first that exists is used.
  std::vector<std::filesystem::path> conf_dirs;
  int port = 80;
  std::string site_root;  // where the panel keeps site folders ("/www/wwwroot")
  std::string log_dir;    // and its site logs ("/www/wwwlogs")
};

// The folders to try: the 宝塔Nginx配置目录 setting, or where the panel installs nginx by default.
NginxProxySetup default_nginx_setup(const IniFile& config_ini, int port);

// The domain as the site file uses it, or the refusal message.
Result<std::string> proxy_domain(const std::string& input);
std::string nginx_site_text(const std::string& domain, const NginxProxySetup& setup);
std::string nginx_proxy_rule_text(int port);
// Writes vhost/D.conf and proxy/D/orvane.conf (read by the site file's
// "include proxy/D/*.conf"); remembers the domain in Config.ini "Nginx反向代理".
Result<Done> adapt_nginx(const std::string& input, const NginxProxySetup& setup, IniFile& config_ini);

}  // namespace orvane
