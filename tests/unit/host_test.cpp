// The owner's side of the host: status lines, the self-check, the version
// page, the configuration checks, the nginx adapter and the program swap.
#include <gtest/gtest.h>

#include "host/config_editor.h"
#include "host/embedded_resources.h"
#include "host/nginx_proxy.h"
#include "host/program_replace.h"
#include "host/program_update.h"
#include "host/status_check.h"
#include "host/version_page.h"
#include "storage/ini_file.h"
#include "storage_test_support.h"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;

// Makes the missing parent folders first, since std::ofstream does not. Binary mode keeps "\r\n"
// as written. A failed write is not reported, so it shows only in the checks that follow.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(CityJson, TakesTheAddressBetweenCipAndCid) {
  // The result becomes the host part of an address that is fetched next. Text in cip that is not
  // an IP address therefore gives an empty result, and an IPv6 address is put in brackets so that
  // its colons are not read as a port.
  const struct {
    std::string reply, ip;
  } cases[] = {
      {R"(var returnCitySN = {"cip": "203.0.113.7", "cid": "110000", "cname": "北京市"};)", "203.0.113.7"},
      {R"({"cip":"127.0.0.1","cid":"00","cname":"x"})", "127.0.0.1"},
      {R"(var returnCitySN = {"cid": "110000"};)", ""},
      {"", ""},
      {"<html>502 Bad Gateway</html>", ""},
      {R"({"cip": "evil.test/steal?", "cid": "1"})", ""},
      {R"({"cip": "2001:db8::1", "cid": "1"})", "[2001:db8::1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(city_json_ip(c.reply), c.ip) << c.reply;
}

TEST(StatusLines, PortAndSiteLines) {
  // Visitors need not type port 80, so that line is plain. Any other port is coloured as a problem
  // even though the site may run well on it, because the address then needs the port.
  EXPECT_EQ(port_line(80).text, "端口：80");
  EXPECT_EQ(port_line(80).colour, LineColour::Normal);
  EXPECT_EQ(port_line(8080).text, "端口：8080，访问需输入端口号（网址:8080）");
  EXPECT_EQ(port_line(8080).colour, LineColour::Problem);
  EXPECT_EQ(site_line(true, 80).text, "dez 启动成功");
  EXPECT_EQ(site_line(false, 81).text, "81端口可能被占用【点击修改】");
  EXPECT_EQ(site_line(false, 81).colour, LineColour::Problem);
}

TEST(SelfCheck, ReachableAndUnreachable) {
  std::vector<std::string> asked;
  // The web access is handed in as a function, so the check runs here without any network.
  SelfCheckSetup setup{.lookup_base = "http://127.0.0.1:9", .port = 80, .started = true, .key = "k&y",
                       .server_edition = true, .get = {}};
  setup.get = [&](const std::string& url, long) -> std::string {
    // Records the addresses in order: the lookup of the external IP has to come first, because the
    // second address is built from its answer.
    asked.push_back(url);
    if (url.ends_with("/cityjson")) return R"({"cip": "127.0.0.1", "cid": "1", "cname": "x"})";
    return "true";
  };
  StatusLines ok = run_self_check(setup);
  EXPECT_TRUE(ok.external_ok);
  EXPECT_EQ(ok.environment.text, "外网正常，云商城运行中");
  EXPECT_EQ(ok.external.text, "域名解析外网IP：127.0.0.1");
  ASSERT_EQ(asked.size(), 2u);
  // The key is escaped, since the "&" in "k&y" would otherwise end the parameter after "k". The
  // port is written out even when it is 80.
  EXPECT_EQ(asked[1], "http://127.0.0.1:80/api/tool/ok?key=k%26y");

  // This answer serves both requests. It holds no address either, so the line for the external IP
  // ends after its colon.
  setup.get = [](const std::string&, long) { return std::string("false"); };
  StatusLines server = run_self_check(setup);
  EXPECT_FALSE(server.external_ok);
  EXPECT_EQ(server.environment.text, "服务器端口异常，请检测安全组/防火墙");
  EXPECT_EQ(server.environment.colour, LineColour::Normal);
  EXPECT_EQ(server.external.text, "域名解析外网IP：");

  // The same failure reads differently on a desktop, where being unreachable from outside is the
  // normal state: the text no longer points to the firewall, and the line is coloured as a
  // problem.
  setup.server_edition = false;
  setup.port = 8080;
  StatusLines desktop = run_self_check(setup);
  EXPECT_EQ(desktop.environment.text, "当前不是服务器，无法通过外网访问");
  EXPECT_EQ(desktop.environment.colour, LineColour::Problem);
  EXPECT_EQ(desktop.port.colour, LineColour::Problem);

  // No lookup address: nothing is fetched at all.
  int calls = 0;
  setup.lookup_base.clear();
  setup.get = [&](const std::string&, long) {
    ++calls;
    return std::string("true");
  };
  EXPECT_FALSE(run_self_check(setup).external_ok);
  EXPECT_EQ(calls, 0);
}

// A SHA-256 in hex is 64 characters long, and a shorter text is not accepted as one.
constexpr const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(VersionPage, VersionMinimumLinkAndChecksum) {
  // The page holds decoys around the wanted values: a .linux file of another name before the right
  // link, a Windows file of the right name, and a second checksum after the first.
  const std::string page = std::string("<p>状态：5.2测试版本</p><p>最低支持版本：5.0/说明</p>") +
                           "<a href=\"https://dl.example.test/files/Other5.2.linux\">x</a>"
                           "<a href='/files/Orvane5.2.exe'>win</a>"
                           "<a href=\"/files/Orvane5.2.linux?a=1&amp;b=2\">linux</a>"
                           "<p>SHA256： " + kSha + "</p><p>SHA256：" + std::string(64, 'f') + "</p>";
  const PublishedVersion v = parse_program_page(page, "http://127.0.0.1:5/forum.php?tid=1");
  EXPECT_DOUBLE_EQ(v.version, 5.2);
  EXPECT_DOUBLE_EQ(v.minimum, 5.0);
  // The relative link is resolved against the page's address, keeping host and port and replacing
  // the path. "&amp;" from the HTML becomes a plain "&" again.
  EXPECT_EQ(v.link, "http://127.0.0.1:5/files/Orvane5.2.linux?a=1&b=2");
  EXPECT_EQ(v.sha256, kSha);

  const PublishedVersion none = parse_program_page("<p>维护中</p>", "http://127.0.0.1:5/");
  // A page without a version gives 0, which newer_version does not take as newer, so a page under
  // maintenance offers no update.
  EXPECT_EQ(none.version, 0);
  EXPECT_TRUE(none.link.empty());
  EXPECT_TRUE(none.sha256.empty());
  EXPECT_TRUE(parse_program_page("SHA256：12ab", "").sha256.empty());
}

TEST(VersionPage, NewerAtTwoDecimals) {
  EXPECT_FALSE(newer_version(5.1, 5.1));
  // Versions compare as decimal numbers, not part by part: 5.11 is above 5.1, and 5.09 is below
  // it, although 9 is greater than 1.
  EXPECT_TRUE(newer_version(5.11, 5.1));
  EXPECT_FALSE(newer_version(5.09, 5.1));
  EXPECT_FALSE(newer_version(0, 5.1));
  EXPECT_EQ(version_text(5.1), "5.1");
  EXPECT_EQ(version_text(5.11), "5.11");
  // Zeros at the end are dropped, so 6 is not shown as 6.00.
  EXPECT_EQ(version_text(6), "6");
}

TEST(UpdateDisplay, SpeedAndRemainingUnits) {
  const std::int64_t mb = 1048576;
  // The arguments are the total, the part done and the part left in bytes, then the speed in KB
  // per second. 7 MB are 7168 KB, which at 512 take 14 seconds.
  EXPECT_EQ(progress_display(10 * mb, 3 * mb, 7 * mb, 512), "30.0% (3.0MB/10.0MB) 剩余:14秒 速度:512.00/KB");
  // 90 MB at 1024 KB per second take 90 seconds, shown as 1.5 minutes; from 1024 KB on, the speed
  // is shown in MB.
  EXPECT_EQ(progress_display(100 * mb, 10 * mb, 90 * mb, 1024), "10.0% (10.0MB/100.0MB) 剩余:1.5分钟 速度:1.00/MB");
  // At speed 0 the time left is shown as 0 and nothing is divided by it.
  EXPECT_EQ(progress_display(10 * mb, 0, 10 * mb, 0), "0.0% (0.0MB/10.0MB) 剩余:0秒 速度:0.00/KB");
}

// Each test works on real files in its own folder: the built-in default configuration and a second
// file in the 配置 folder that holds the pool size. The editor is built from config and the path in
// dir, so it is declared after both. It already exists when SetUp loads the configuration, and
// changes made through it land in the same files.
class ConfigEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(dir.path() / "配置.conf", std::string(resources::default_server_config()));
    write_text(dir.path() / "配置" / "数据库设置.conf", "数据库-连接池大小:              8\r\n");
    ASSERT_TRUE(config.load(dir.path() / "配置.conf"));
  }
  TempDir dir;
  ServerConfig config;
  ConfigEditor editor{config, dir.path() / "配置.conf"};
};

TEST_F(ConfigEditorTest, RefusesWhatWouldBreakTheServer) {
  // The ports are tried at both ends, 0 and 65536. The days for keeping logs may be 0, while
  // threads, timeout and pool size must be at least 1. Two entries are set by the program at each
  // start, so a change to them would not last. A line break is refused because the file keeps one
  // setting to a line.
  const struct {
    std::string name, value, message;
  } cases[] = {
      {"端口", "abc", "端口必须是 1 到 65535 之间的整数"},
      {"端口", "0", "端口必须是 1 到 65535 之间的整数"},
      {"端口", "65536", "端口必须是 1 到 65535 之间的整数"},
      {"端口", "", "端口必须是 1 到 65535 之间的整数"},
      {"GZIP", "yes", "GZIP 只能填写 真 或 假"},
      {"SSL", "", "SSL 只能填写 真 或 假"},
      {"线程数", "0", "线程数 必须是不小于 1 的整数"},
      {"超时时间", "-5", "超时时间 必须是不小于 1 的整数"},
      {"日志-保留天数", "7天", "日志-保留天数 必须是不小于 0 的整数"},
      {"数据库-连接池大小", "many", "数据库-连接池大小 必须是不小于 1 的整数"},
      {"网页", "/etc", "网页 由程序每次启动时自动设置，不能修改"},
      {"数据库连接语句", "x", "数据库连接语句 由程序每次启动时自动设置，不能修改"},
      {"编码", "GBK", "编码只能是 UTF-8"},
      {"包含文件", "../../etc/passwd", "包含文件只能是 配置 文件夹中的文件名"},
      {"网站名称", "a\nb", "配置值不能包含换行"},
      {"没有的项", "1", "没有这个配置项：没有的项"},
  };
  for (const auto& c : cases) {
    auto result = editor.set(c.name, c.value);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.failure().message, c.message) << c.name << "=" << c.value;
  }
  // After all the refused values the port is still the default.
  EXPECT_EQ(editor.get("端口"), "80");
}

TEST_F(ConfigEditorTest, ListsTheDatabasePasswordMaskedAndKeepsItWhenTheMaskComesBack) {
  // The password is masked in each form a PostgreSQL connection string can take here: as a plain
  // pair, quoted with a space and an escaped quote inside, and within a URL. The rest of the text
  // stays as it was, and where there is no password no mask is added.
  const struct {
    std::string stored, listed;
  } cases[] = {
      {"host=db port=5432 dbname=shop user=shop password=s3cret", "host=db port=5432 dbname=shop user=shop password=******"},
      {"password = 'a b\\'c' host=db", "password = ****** host=db"},
      {"postgresql://shop:s3cret@db:5432/shop", "postgresql://shop:******@db:5432/shop"},
      {"host=db dbname=shop", "host=db dbname=shop"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(editor.set("PostgreSQL连接", c.stored)) << c.stored;
    std::string listed;
    // items gives the masked text meant for display, while get returns the stored value with the
    // real password.
    for (const auto& item : editor.items())
      if (item.name == "PostgreSQL连接") listed = item.value;
    EXPECT_EQ(listed, c.listed);
    // Saving a settings page sends the mask back unchanged. Storing it as it is would replace the
    // password with six asterisks and cut the shop off from its database.
    ASSERT_TRUE(editor.set("PostgreSQL连接", listed));
    EXPECT_EQ(editor.get("PostgreSQL连接"), c.stored) << "the mask sent back keeps the stored password";
  }
  // Anything other than the mask is taken as a new password.
  ASSERT_TRUE(editor.set("PostgreSQL连接", "host=db password=new"));
  EXPECT_EQ(editor.get("PostgreSQL连接"), "host=db password=new");
}

TEST_F(ConfigEditorTest, SavesAcceptedValuesAndAllOrNothing) {
  ASSERT_TRUE(editor.set("超时时间", "5000"));
  EXPECT_EQ(editor.set("网站名称", "我的小店")->message, "保存成功！重启软件后生效。");
  EXPECT_TRUE(editor.set("数据库-连接池大小", "12"));
  // A second object loads the files afresh, so the checks see what was written to disk and not
  // what the editor holds in memory. That includes the pool size, which the fixture put in the
  // second file.
  ServerConfig reread;
  ASSERT_TRUE(reread.load(dir.path() / "配置.conf"));
  EXPECT_EQ(reread.get("超时时间"), "5000");
  EXPECT_EQ(reread.get("网站名称"), "我的小店");
  EXPECT_EQ(reread.get("数据库-连接池大小"), "12");
  // One refused pair keeps the other from changing too.
  EXPECT_FALSE(editor.set({{"线程数", "20"}, {"端口", "x"}}));
  EXPECT_EQ(editor.get("线程数"), "10");
  // Blank text is accepted here, although set refuses an empty port, and the port stays at 80.
  EXPECT_EQ(editor.set_port("  ")->message, "保存成功！重启软件后生效。");
  EXPECT_EQ(editor.get("端口"), "80");
}

TEST_F(ConfigEditorTest, FailedSaveIsReportedAndUndone) {
  fs::remove(dir.path() / "配置.conf");
  // The folder is given a child so that it is not empty and a save cannot put a file in its place.
  fs::create_directories(dir.path() / "配置.conf" / "blocked");  // a folder where the file should be
  auto result = editor.set("超时时间", "5000");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.failure().message, ConfigEditor::kSaveFailed);
  // The value in memory goes back to what it was before the call. Otherwise the editor would show
  // 5000 although nothing was saved, and a later save would write it.
  EXPECT_EQ(editor.get("超时时间"), "3000");
}

TEST_F(ConfigEditorTest, DefaultsReplaceTheFileAndStayAfterALaterSave) {
  ASSERT_TRUE(editor.set("超时时间", "9000"));
  EXPECT_EQ(editor.restore_defaults()->message, "已恢复默认配置，重启软件后生效。");
  // This save writes the settings held in memory. If restoring had changed only the file, the 9000
  // from before would come back here.
  ASSERT_TRUE(editor.set("网站名称", "小店"));
  ServerConfig reread;
  ASSERT_TRUE(reread.load(dir.path() / "配置.conf"));
  EXPECT_EQ(reread.get("超时时间"), "3000");
  EXPECT_EQ(reread.get("网站名称"), "小店");
}

TEST(NginxProxy, DomainChecks) {
  // A slash at the end is refused, but one inside is simply dropped, so "a/b.test" becomes
  // "ab.test". Upper case is kept. The name goes into a file name and into the nginx
  // configuration, so ";" and ".." must not get through.
  const struct {
    std::string input;
    bool ok;
    std::string domain_or_message;
  } cases[] = {
      {"", false, "请输入要解析的域名，域名要求：不包含http 及尾部 /  例如：shop.example.com"},
      {"https://shop.test", false, "域名要求：不包含http 及尾部 /  正确格式：shop.example.com"},
      {"HTTP://shop.test", false, "域名要求：不包含http 及尾部 /  正确格式：shop.example.com"},
      {"shop.test/", false, "域名要求：不包含http 及尾部 /  正确格式：shop.example.com"},
      {"shop.test\\", false, "域名要求：不包含http 及尾部 /  正确格式：shop.example.com"},
      {"shop.test;include /etc", false, "域名要求：不包含http 及尾部 /  正确格式：shop.example.com"},
      {"../etc", false, "域名要求：不包含http 及尾部 /  正确格式：shop.example.com"},
      {"Shop.Test", true, "Shop.Test"},
      {"a/b.test", true, "ab.test"},
  };
  for (const auto& c : cases) {
    auto result = proxy_domain(c.input);
    ASSERT_EQ(result.ok(), c.ok) << c.input;
    EXPECT_EQ(c.ok ? *result : result.failure().message, c.domain_or_message) << c.input;
  }
}

TEST(NginxProxy, WritesTheRuleWhereTheSiteFileIncludesIt) {
  TempDir dir;
  // This folder does not exist yet, so neither of the two candidates can be used and the first
  // call has to fail.
  const fs::path panel = dir.path() / "nginx" / "conf";
  IniFile ini;
  ini.set_file(dir.path() / "Config.ini");
  NginxProxySetup setup{.conf_dirs = {dir.path() / "missing", panel}, .port = 8081, .site_root = "/www/wwwroot",
                        .log_dir = "/www/wwwlogs"};
  auto none = adapt_nginx("shop.test", setup, ini);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.failure().message, "未找到宝塔面板的Nginx进程，请启动宝塔面板的Nginx后重试");

  // With the vhost folder in place the second candidate is taken; the missing first one is passed
  // over without an error.
  fs::create_directories(panel / "vhost");
  auto done = adapt_nginx("shop.test", setup, ini);
  ASSERT_TRUE(done) << done.failure().message;
  EXPECT_EQ(done->message, "配置成功，在宝塔面板重启Nginx服务后即可生效");
  // The domain is also remembered in the program's own settings file.
  EXPECT_EQ(ini.read("Nginx反向代理"), "shop.test");
  const std::string site = read_text(panel / "vhost" / "shop.test.conf");
  EXPECT_NE(site.find("    server_name shop.test;\r\n"), std::string::npos);
  EXPECT_NE(site.find("access_log  /www/wwwlogs/shop.test.log;"), std::string::npos);
  // The include is relative to the nginx configuration folder: the rule must match its pattern there.
  const std::string include = "include proxy/shop.test/*.conf;";
  // The site file has to include the rule by this pattern. If the two paths differed, nginx would
  // start without the rule and the domain would not reach the shop.
  ASSERT_NE(site.find(include), std::string::npos);
  std::vector<fs::path> rules;
  for (const auto& entry : fs::directory_iterator(panel / "proxy" / "shop.test"))
    if (entry.path().extension() == ".conf") rules.push_back(entry.path());
  // Exactly one file matches the pattern, since a second would bring in the same rule twice.
  ASSERT_EQ(rules.size(), 1u);
  const std::string rule = read_text(rules[0]);
  EXPECT_NE(rule.find("proxy_pass http://127.0.0.1:8081;"), std::string::npos);
  // The port has to come from the setup, here 8081, and must not be a fixed 81.
  EXPECT_EQ(rule.find("127.0.0.1:81;"), std::string::npos);
  // nginx does not pass on a header that is set to an empty string, so the shop is not asked for a
  // compressed answer.
  EXPECT_NE(rule.find("proxy_set_header Accept-Encoding \"\";"), std::string::npos);
}

TEST(ProgramReplace, SwapsKeepsTheOldOneAndRollsBackAnUnconfirmedStart) {
  TempDir dir;
  const fs::path program = dir.path() / "orvane";
  write_text(program, "old program");
  // The old program is made executable, while the new file is written without that right. The
  // check below shows that the swap gives it to the new program, which could not be started
  // otherwise.
  fs::permissions(program, fs::perms::owner_all);
  write_text(dir.path() / "Orvane5.2.linux", "new program");
  // An empty string means success, and any other text is the reason for a failure. The time is
  // passed in, so the deadline below can be tested without waiting.
  ASSERT_EQ(replace_program_file(program, dir.path() / "Orvane5.2.linux", 1000), "");
  EXPECT_EQ(read_text(program), "new program");
  EXPECT_EQ(read_text(update_backup_of(program)), "old program");
  EXPECT_FALSE(fs::exists(dir.path() / "Orvane5.2.linux"));
  EXPECT_TRUE((fs::status(program).permissions() & fs::perms::owner_exec) != fs::perms::none);

  // Within the minute the new one is still starting: nothing happens.
  EXPECT_FALSE(roll_back_failed_update(program, 1000 + kUpdateStartSeconds));
  EXPECT_EQ(read_text(program), "new program");
  // Past it, without a confirmed start, the old program comes back.
  EXPECT_TRUE(roll_back_failed_update(program, 1000 + kUpdateStartSeconds + 1));
  EXPECT_EQ(read_text(program), "old program");
  // The note marks an update that is not yet confirmed. It has to go with the rollback, or the
  // next start would try to roll back again.
  EXPECT_FALSE(fs::exists(update_note_of(program)));

  // A confirmed start keeps the new program for good.
  write_text(dir.path() / "Orvane5.3.linux", "newer program");
  ASSERT_EQ(replace_program_file(program, dir.path() / "Orvane5.3.linux", 2000), "");
  confirm_update_started(program);
  // 9000 is long past the deadline that began at 2000, so only the confirmation keeps the new
  // program in place.
  EXPECT_FALSE(roll_back_failed_update(program, 9000));
  EXPECT_EQ(read_text(program), "newer program");

  // A file outside the program's folder is never renamed over it.
  TempDir other;
  write_text(other.path() / "x.linux", "elsewhere");
  // The call must answer with a reason and leave the installed program untouched.
  EXPECT_NE(replace_program_file(program, other.path() / "x.linux", 3000), "");
  EXPECT_EQ(read_text(program), "newer program");
}

}  // namespace
}  // namespace orvane
