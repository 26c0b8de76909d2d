/*
 * Builds the four status lines shown to the owner from two HTTP requests made through the caller's
 * get function. The first asks a lookup service for the external address, the second calls the
 * shop back through that address, and its answer decides the environment line. Without an address
 * the second request is skipped and the result counts as not reachable.
 */
#include "host/status_check.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include "util/escaping.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {

std::string city_json_ip(std::string_view reply) {
  const auto key = reply.find("\"cip\"");
  if (key == std::string_view::npos) return {};
  // The search starts 5 characters on, past the quoted key itself, so the next quote after the
  // colon opens the value.
  const auto colon = reply.find(':', key + 5);
  if (colon == std::string_view::npos) return {};
  const auto open = reply.find('"', colon);
  if (open == std::string_view::npos) return {};
  const auto cid = reply.find("\"cid\"", open + 1);
  if (cid == std::string_view::npos) return {};
  // Steps back from "cid" to the comma before it and then to the quote before that comma, which
  // closes the address. If that quote is not after the opening one, the value is not a quoted
  // string and the result is empty.
  const auto close = reply.rfind('"', reply.rfind(',', cid));
  if (close == std::string_view::npos || close <= open) return {};
  // Only an address: the self-check sends the shop's key to whatever host this names.
  const std::string ip = trim(reply.substr(open + 1, close - open - 1));
  unsigned char bytes[16];
  if (inet_pton(AF_INET, ip.c_str(), bytes) == 1) return ip;
  if (inet_pton(AF_INET6, ip.c_str(), bytes) == 1) return "[" + ip + "]";
  return {};
}

StatusLine port_line(int port) {
  const std::string p = std::to_string(port);
  if (port == 80) return {format_text("端口：{1}", {p}), LineColour::Normal};
  return {format_text("端口：{1}，访问需输入端口号（网址:{1}）", {p}), LineColour::Problem};
}

StatusLine site_line(bool started, int port) {
  if (started) return {"dez 启动成功", LineColour::Normal};
  return {format_text("{1}端口可能被占用【点击修改】", {std::to_string(port)}), LineColour::Problem};
}

StatusLines run_self_check(const SelfCheckSetup& s) {
  StatusLines lines;
  if (!s.lookup_base.empty() && s.get) lines.external_ip = city_json_ip(s.get(s.lookup_base + "/cityjson", 10));
  lines.external = {"域名解析外网IP：" + lines.external_ip, LineColour::Normal};
  lines.port = port_line(s.port);
  lines.site = site_line(s.started, s.port);
  // The call back waits 2 seconds against 10 for the lookup, and needs a started site, since
  // nothing would answer otherwise.
  if (s.started && !lines.external_ip.empty() && s.get) {
    const std::string url = format_text("http://{1}:{2}/api/tool/ok?key=", {lines.external_ip, std::to_string(s.port)}) +
                            url_encode(s.key);
    lines.external_ok = trim(s.get(url, 2)) == "true";
  }
  if (lines.external_ok) {
    lines.environment = {"外网正常，云商城运行中", LineColour::Normal};
  } else if (!s.server_edition) {
    lines.environment = {"当前不是服务器，无法通过外网访问", LineColour::Problem};
    // Overrides the colour port_line chose, so even port 80 shows as a problem here.
    lines.port.colour = LineColour::Problem;
  } else {
    lines.environment = {"服务器端口异常，请检测安全组/防火墙", LineColour::Normal};
  }
  lines.checked = true;
  return lines;
}

std::string status_text(const StatusLines& lines) {
  std::string out;
  for (const StatusLine* line : {&lines.port, &lines.environment, &lines.site, &lines.external})
    out += line->text + (line->colour == LineColour::Normal ? "  [蓝]" : "  [红]") + "\n";
  return out;
}

}  // namespace orvane
