#pragma once
#include <string>
#include <string_view>

namespace orvane {

class IniFile;

// The program's own addresses and defaults, kept in Config.ini section
// "程序设置" so an owner can change them; each has a built-in default.
//   "帮助站点"         the maker's help site
//   "码支付帮助页面"   help page of the code-pay channel ("/-" + kelpay_key)
//   "资源工具地址"     base address of the tool list ("/tool.json" is appended)
//   "QQ登录中转地址"   base address of the QQ login relay
//   "管理员默认密码"   password given to the administrator by a reset
//   "邀请码掩码", "邀请码密钥"   invite-code obfuscation
//   "外部请求连接超时秒数", "外部请求读取超时秒数", "外部请求代理"
//                      outgoing calls that name none of their own (proxy: host:port, empty for none)
//   "外部请求最大响应KB" the largest answer an outgoing call takes; past it the call fails
//   "微信机器人目录"   folder of the WeChat robot program (empty: "ravev" in the run directory)
//   "公告地址_禁售类目", "公告地址_平台公告", "公告地址_码支付公告", "公告地址_云挂微信"
//                      the maker's announcement pages (empty: no fetch, the cached text stays)
//   "七牛令牌服务地址" base address of the Qiniu upload-token service ("/api.php" is appended);
//                      empty: no tokens are handed out
//   "更新日志地址"     full address of the maker's change log (log.txt); empty: none shown
//   "外网IP查询地址"   base address of the external address lookup ("/cityjson" is appended)
//   "版本页面地址"     whole address of the version page of program updates
//   "机器人版本页面地址" whole address of the robot helper's page
//   "宝塔Nginx配置目录" folder holding the panel's nginx vhost/ and proxy/ folders
//                      (empty: the panel's usual folder)
//   Empty addresses are not set: nothing is fetched.
std::string program_setting(const IniFile& ini, std::string_view key);
std::string program_setting_default(std::string_view key);

}  // namespace orvane
