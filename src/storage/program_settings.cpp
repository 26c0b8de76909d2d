/*
 * Looks a program setting up in the ini file's section and falls back to a built-in table when the
 * ini gives nothing. The table is searched by exact key, and a key found in neither place yields
 * an empty string.
 */
#include "storage/program_settings.h"

#include <array>
#include <utility>

#include "storage/ini_file.h"

namespace orvane {
namespace {
constexpr std::string_view kSection = "程序设置";
constexpr std::pair<std::string_view, std::string_view> kDefaults[] = {
    {"帮助站点", "https://help.orvane.shop"},
    {"码支付帮助页面", "https://help.orvane.shop/kelpay.html"},
    {"资源工具地址", "https://res.orvane.shop"},
    {"QQ登录中转地址", "https://login.orvane.shop"},
    {"管理员默认密码", "owner519"},
    {"邀请码掩码", "95279527"},
    {"邀请码密钥", "ORVANESHOP"},
    {"外部请求连接超时秒数", "10"},
    {"外部请求读取超时秒数", "30"},
    {"外部请求代理", ""},
    {"外部请求最大响应KB", "4096"},
    {"微信机器人目录", ""},
    {"公告地址_禁售类目", ""},
    {"公告地址_平台公告", ""},
    {"公告地址_码支付公告", ""},
    {"公告地址_云挂微信", ""},
    {"七牛令牌服务地址", ""},
    {"更新日志地址", ""},
    {"外网IP查询地址", ""},
    {"版本页面地址", ""},
    {"机器人版本页面地址", ""},
    {"宝塔Nginx配置目录", ""},
};
}  // namespace

std::string program_setting_default(std::string_view key) {
  for (const auto& [name, value] : kDefaults)
    if (name == key) return std::string(value);
  return {};
}

std::string program_setting(const IniFile& ini, std::string_view key) {
  // With no file behind the ini, read is skipped. A blank entry counts as unset, so blanking a
  // setting brings its built-in default back.
  std::string value = ini.file().empty() ? std::string() : ini.read(key, kSection);
  return value.empty() ? program_setting_default(key) : value;
}

}  // namespace orvane
