// The owner's console over the program's standard input: the status lines of
// the self-check, the open links, the configuration editor, the port change
// and the nginx adapter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "api_test_support.h"
#include "fake_maker.h"
#include "storage/ini_file.h"
#include "storage/server_config.h"

namespace orvane::test {
namespace {
namespace fs = std::filesystem;

// Program settings written before the first start (Config.ini is the program's own file, not the archive's).
void program_settings(const fs::path& data, const std::vector<std::pair<std::string, std::string>>& settings) {
  // The shop has not started yet, so its folders may be missing. They are made first because the
  // ini file is to be written into them, and create_directories accepts folders that already
  // exist.
  fs::create_directories(data / "数据");
  IniFile ini;
  ini.set_file(data / "数据" / "Config.ini");
  for (const auto& [key, value] : settings) ini.write(key, value, "程序设置");
}

// Waits until the output after `from` holds the text.
bool wait_for_output(const Shop& shop, const std::string& text, std::size_t from = 0, int seconds = 60) {
  // The steady clock keeps the limit at the given number of seconds even if the system time is set
  // during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // An offset past the end of the output is harmless: find then returns npos and the loop keeps
    // waiting for more text.
    if (shop.output().find(text, from) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Sends a command and returns what the console printed until `until` appeared.
std::string ask(Shop& shop, const std::string& line, const std::string& until) {
  // Taken before the command is sent, so the same text printed by an earlier command cannot end
  // the wait.
  const std::size_t from = shop.output().size();
  shop.command(line);
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
  // After a timeout the test is marked failed but goes on with whatever was printed.
  EXPECT_TRUE(wait_for_output(shop, until, from)) << line << "\n" << shop.output().substr(from);
  // The output is read again here, so the result may reach beyond `until`. What a caller checks
  // should be printed before that text or together with it.
  return shop.output().substr(from);
}

class SelfCheck : public ::testing::Test {
 protected:
  // The checks of this suite are those of a server without a display.
  void SetUp() override { unsetenv("DISPLAY"); }
  // Both members outlive the Shop, which is a local of each test body, so the lookup service and
  // the data folder still exist while the program stops.
  FakeMaker maker;
  TempDir dir;
};

TEST_F(SelfCheck, ReachableThroughTheFoundAddress) {
  // The lookup answers with this machine's own address, so the "external" address leads back to
  // the shop under test and the self-check can succeed without a public network.
  maker.set_city_json(R"(var returnCitySN = {"cip": "127.0.0.1", "cid": "00", "cname": "本机"};)");
  program_settings(dir.path() / "Data", {{"外网IP查询地址", maker.base()}});
  Shop shop(dir.path() / "Data");
  ASSERT_TRUE(shop.start()) << shop.output();
  ASSERT_TRUE(wait_for_output(shop, "外网正常，云商城运行中")) << shop.output();

  const std::string port = std::to_string(shop.port());
  const std::string status = ask(shop, "status", "域名解析外网IP");
  // The test port is not 80, so the line must tell visitors to type it, in red. With port 18080
  // the expected text is 端口：18080，访问需输入端口号（网址:18080）  [红].
  EXPECT_NE(status.find("端口：" + port + "，访问需输入端口号（网址:" + port + "）  [红]"), std::string::npos) << status;
  EXPECT_NE(status.find("外网正常，云商城运行中  [蓝]"), std::string::npos) << status;
  EXPECT_NE(status.find("dez 启动成功  [蓝]"), std::string::npos) << status;
  EXPECT_NE(status.find("域名解析外网IP：127.0.0.1  [蓝]"), std::string::npos) << status;

  const std::string open = ask(shop, "open", "后台：");
  EXPECT_NE(open.find("前台：http://127.0.0.1:" + port + "/"), std::string::npos) << open;
  EXPECT_NE(open.find("后台：http://127.0.0.1:" + port + "/admin"), std::string::npos) << open;
  EXPECT_EQ(open.find("token="), std::string::npos) << "no long-lived token in the link";
  EXPECT_NE(open.find("默认管理员账号密码均为：owner519"), std::string::npos) << open;
  EXPECT_EQ(shop.stop(), 0);
}

TEST_F(SelfCheck, NoAddressFoundShowsTheFailureLines) {
  // The lookup service still answers, but with a page that holds no address. This covers an
  // unusable reply, not a failed connection.
  maker.set_city_json("<html>service unavailable</html>");
  program_settings(dir.path() / "Data", {{"外网IP查询地址", maker.base()}});
  Shop shop(dir.path() / "Data");
  ASSERT_TRUE(shop.start()) << shop.output();
  ASSERT_TRUE(wait_for_output(shop, "服务器端口异常，请检测安全组/防火墙")) << shop.output();
  const std::string status = ask(shop, "status", "域名解析外网IP");
  // This failure is marked blue just like the success line in the test above, so the wording has
  // to be compared and not only the colour.
  EXPECT_NE(status.find("服务器端口异常，请检测安全组/防火墙  [蓝]"), std::string::npos) << status;
  // The line is still printed when no address was found, with nothing between the colon and the
  // two spaces before the colour.
  EXPECT_NE(status.find("域名解析外网IP：  [蓝]"), std::string::npos) << status;
  EXPECT_EQ(status.find("外网正常"), std::string::npos);
  // Without a working external address the links stay on this machine.
  const std::string open = ask(shop, "open", "后台：");
  EXPECT_NE(open.find("前台：http://127.0.0.1:"), std::string::npos) << open;
  EXPECT_EQ(shop.stop(), 0);
}

// These tests neither start nor stop the shop they get from shop(), so its output can already hold
// earlier text. The offset taken in ask() keeps each answer apart.
class ConsoleTest : public SharedShopTest {};

TEST_F(ConsoleTest, HelpNamesEveryCommand) {
  // The added newline lets the first printed line match the same pattern as the others. Newline,
  // name and space together match a whole word at a line start, so "import" cannot pass for
  // "port".
  const std::string help = "\n" + ask(shop(), "help", "restart");
  for (const char* name : {"help", "status", "open", "port", "config", "proxy", "update", "reset", "import", "jobs",
                           "quit"})
    EXPECT_NE(help.find(std::string("\n") + name + " "), std::string::npos) << name << "\n" << help;
}

TEST_F(ConsoleTest, ConfigListsChecksAndSaves) {
  const std::string listing = ask(shop(), "config", "config defaults");
  EXPECT_NE(listing.find("端口:"), std::string::npos);
  EXPECT_NE(listing.find("数据库-连接池大小:"), std::string::npos);
  EXPECT_NE(listing.find("非专业用户不要修改站点配置"), std::string::npos);

  // The first six lines are refused, each for its own reason; the last is accepted and leaves 4000
  // in the file, which the check after the loop needs.
  const struct {
    std::string line, answer;
  } cases[] = {
      {"config 端口 abc", "端口必须是 1 到 65535 之间的整数"},
      {"config GZIP 是", "GZIP 只能填写 真 或 假"},
      {"config 线程数 0", "线程数 必须是不小于 1 的整数"},
      {"config 模板 /tmp", "模板 由程序每次启动时自动设置，不能修改"},
      {"config 编码 GBK", "编码只能是 UTF-8"},
      {"config 没有的项 1", "没有这个配置项：没有的项"},
      {"config 超时时间 4000", "保存成功！重启软件后生效。"},
  };
  for (const auto& c : cases) ask(shop(), c.line, c.answer);
  EXPECT_NE(read_file(shop().data_dir() / "配置.conf").find(ServerConfig::format_line("超时时间", "4000")), std::string::npos);

  // The line break inside the string sends the confirming y along with the command. The value 3000
  // looked for next differs from the 4000 saved above, which proves that the restore really wrote
  // the file.
  ask(shop(), "config defaults\ny", "已恢复默认配置，重启软件后生效。");
  EXPECT_NE(read_file(shop().data_dir() / "配置.conf").find(ServerConfig::format_line("超时时间", "3000")), std::string::npos);
}

TEST_F(ConsoleTest, ProxyWritesIntoTheConfiguredPanelFolder) {
  TempDir panel;
  IniFile ini;
  ini.set_file(shop().data_dir() / "数据" / "Config.ini");
  // The settings are changed while the shop is running. The same command fails with the absent
  // folder and succeeds with the existing one without a restart, so the folder must be looked up
  // at each command.
  ini.write("宝塔Nginx配置目录", (panel.path() / "absent").string(), "程序设置");
  // The folder is absent at this point, yet the answer is about the domain: the form of the name
  // is checked before the folder.
  ask(shop(), "proxy https://shop.test", "域名要求：不包含http 及尾部 /  正确格式：");
  ask(shop(), "proxy shop.test", "未找到宝塔面板的Nginx进程，请启动宝塔面板的Nginx后重试");
  ini.write("宝塔Nginx配置目录", panel.path().string(), "程序设置");
  ask(shop(), "proxy shop.test", "配置成功，在宝塔面板重启Nginx服务后即可生效");
  EXPECT_NE(read_file(panel.path() / "vhost" / "shop.test.conf").find("include proxy/shop.test/*.conf;"),
            std::string::npos);
  // The shop's port is written into this file, which the site file includes through its wildcard.
  // That is why a later port change makes the adaptation stale.
  EXPECT_NE(read_file(panel.path() / "proxy" / "shop.test" / "orvane.conf")
                .find("proxy_pass http://127.0.0.1:" + std::to_string(shop().port()) + ";"),
            std::string::npos);
  // The port prompt now warns that the adaptation must be made again.
  ask(shop(), "port abc", "端口必须是 1 到 65535 之间的整数");
  // The refused value leaves the port as it is but still brings up the prompt with its warning.
  EXPECT_NE(shop().output().find("注意：修改端口将导致宝塔兼容失效，需要重新设置宝塔兼容"), std::string::npos);
}

TEST_F(ConsoleTest, JobsRunOnRequest) {
  ask(shop(), "jobs minute", "已执行");
  ask(shop(), "jobs weekly", "用法：jobs minute | jobs hour | jobs day");
}

TEST(PortChange, RestartsTheServerOnTheNewPort) {
  TempDir dir;
  Shop shop(dir.path() / "Data");
  ASSERT_TRUE(shop.start()) << shop.output();
  const int new_port = free_port();
  const std::size_t from = shop.output().size();
  shop.command("port " + std::to_string(new_port));
  ASSERT_TRUE(wait_for_output(shop, "需要重启软件后端口生效，是否现在重启？", from)) << shop.output();
  // Declined: saved for the next start, still serving where it was.
  shop.command("n");
  EXPECT_NE(read_file(dir.path() / "Data" / "配置.conf").find(ServerConfig::format_line("端口", std::to_string(new_port))),
            std::string::npos);
  EXPECT_EQ(shop.get("/api/tool/ok").status, 200);

  const std::size_t again = shop.output().size();
  shop.command("port " + std::to_string(new_port));
  shop.command("y");
  ASSERT_TRUE(wait_for_output(shop, "输入 help 查看命令", again + 1)) << shop.output().substr(again);
  // The address is built by hand because shop.get() keeps using the port from the first start, as
  // the check for status 0 below shows.
  const std::string new_url = "http://127.0.0.1:" + std::to_string(new_port) + "/api/tool/ok";
  HttpReply reply;
  // Up to 200 tries with 100 ms between them, about 20 seconds, since the restarted server may not
  // accept connections at once.
  for (int i = 0; i < 200 && reply.status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reply = http(new_url);
  }
  EXPECT_EQ(reply.status, 200) << shop.output().substr(again);
  EXPECT_EQ(shop.get("/api/tool/ok").status, 0) << "the old port is closed";
  EXPECT_EQ(shop.stop(), 0);
}

}  // namespace
}  // namespace orvane::test
