// The robot's binding key and how the shop decides where (and whether) the
// robot answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "../api/loopback_server.h"
#include "host/platform.h"
#include "integrations/robot_program.h"
#include "storage/ini_file.h"
#include "storage_test_support.h"
#include "users/bind_key.h"

namespace orvane {
namespace {

using testing_support::read_text;
using testing_support::TempDir;

TEST(BindKey, UnscrambleGivesBackTheText) {
  // Makes the text longer than 300 bytes, so a length that fits in one byte would not be enough.
  const std::string long_domain = "https://" + std::string(300, 'a') + ".example.com";
  struct Case {
    std::string text;
    unsigned char mask;
  };
  const Case cases[] = {
      {"http://shop.example|abcDEF123|user", 0xA7},
      {"http://商店.example|密钥|user", 0x5A},
      {"http://shop.example||user", 0x00},
      {long_domain + "|k|user", 0xFF},
      {"", 0xA7},
  };
  for (const auto& c : cases) {
    const std::string key = scramble_bind_key(c.text, c.mask);
    // Two characters for each byte of text plus 25 fixed ones. The first case has 34 bytes and
    // gives 93; the empty text still gives 25. Chinese text counts in UTF-8 bytes.
    EXPECT_EQ(key.size(), c.text.size() * 2 + 16 + 9) << c.text;
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos) << key;
    EXPECT_EQ(unscramble_bind_key(key, c.mask), c.text) << key;
  }
}

TEST(BindKey, EveryKeyIsFresh) {
  const std::string text = "http://shop.example|abc|user";
  const std::string first = scramble_bind_key(text, 0xA7);
  const std::string second = scramble_bind_key(text, 0xA7);
  // The same text and mask give different keys, so a key cannot be checked by scrambling again and
  // comparing; it has to be unscrambled.
  EXPECT_NE(first, second);
  EXPECT_EQ(unscramble_bind_key(second, 0xA7), text);
}

TEST(BindKey, ForeignKeysAreRefused) {
  const std::string good = scramble_bind_key("http://a|b|user", 0xA7);
  // Too short, the length of an empty text's key, the length of a good key with wrong content, and
  // a good key without its first character. The last has an even length, while a real key's is odd
  // (2n + 25).
  const std::string cases[] = {"", "ABC", std::string(25, 'A'), std::string(good.size(), 'A'), good.substr(1)};
  // Refusal is nullopt and not an empty string, because an empty string is the right answer for
  // the key of an empty text.
  for (const auto& key : cases) EXPECT_EQ(unscramble_bind_key(key, 0xA7), std::nullopt) << key;
}

// Rounded and then stripped of trailing zeros: 12.345 gives 12.35 and 19.999 gives 20. Text that
// is no number shows 0.
TEST(RobotProgram, InstallProgressShowsAtMostTwoDecimals) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "0"}, {"0", "0"}, {"12.345", "12.35"}, {"7.5", "7.5"}, {"100", "100"}, {"19.999", "20"}, {"abc", "0"}};
  for (const auto& [stored, shown] : cases) EXPECT_EQ(install_progress_text(stored), shown) << stored;
}

// The wxid becomes a key in the ini file, where an equals sign, a square bracket or a line break
// would change the file's structure. Non-ASCII names are fine.
TEST(RobotProgram, WxidMustBeAnIniKey) {
  const std::pair<const char*, bool> cases[] = {{"wxid_abc123", true}, {"", false},      {"a=b", false},
                                                 {"[x", false},         {"x]", false},   {"a\nb", false},
                                                 {"a\rb", false},       {"微信号", true}};
  for (const auto& [wxid, usable] : cases) EXPECT_EQ(usable_wxid(wxid), usable) << wxid;
}

// Answers every request with the same body (an empty one when silent).
class FakeRobot {
 public:
  explicit FakeRobot(std::string body)
      : body_(std::move(body)), server_([this](int client) {
          std::string head;
          char chunk[1024];
          // A request may arrive in several pieces, so reading goes on to the blank line that ends
          // the headers. A client that stays quiet for five seconds is dropped without a reply.
          while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = recv(client, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            head.append(chunk, static_cast<std::size_t>(n));
          }
          const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body_;
          // MSG_NOSIGNAL keeps a client that has already hung up from ending the test process with
          // SIGPIPE.
          [[maybe_unused]] auto sent = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }) {}
  int port() const { return server_.port(); }

 private:
  std::string body_;
  // Declared after body_, so the body exists before the server can call the handler and outlives
  // the server on destruction.
  test::LoopbackServer server_;
};

TEST(RobotProgram, EndpointFollowsInstallationAnswerAndStart) {
  // Each row sets up one state of the robot folder, the port and the start callback, and names the
  // endpoint or message that must come out. Only an installed robot that does not answer is
  // started, and even a successful start returns a failure that asks the user to wait.
  struct Case {
    const char* name;
    bool installed;
    const char* ok_body;  // nullptr: no port configured
    bool start_works;
    const char* progress;
    bool expect_start;
    std::string expected;  // the endpoint, or the failure message
  };
  const std::string kProgress = "正在初始化，进度：";
  const Case cases[] = {
      {"not installed", false, "ok", true, "12.345", false, kProgress + "12.35"},
      {"not installed, no progress", false, nullptr, true, "", false, kProgress + "0"},
      {"answers", true, "ok", true, "", false, "http://127.0.0.1:{port}/list"},
      {"silent, cannot start", true, "", false, "", true, "启动云挂插件失败，请通过远程桌面以管理员身份运行发卡网"},
      {"no port, started, installed fully", true, nullptr, true, "100", true, "云挂机正在初始化，请5秒后重试"},
      {"silent, started, installing", true, "", true, "7.5", true, kProgress + "7.5"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    IniFile ini;
    ini.set_file(dir.path() / "Config.ini");
    const auto robot_dir = dir.path() / "robot";
    std::filesystem::create_directories(robot_dir);
    ASSERT_TRUE(ini.write("微信机器人目录", robot_dir.string(), "程序设置"));
    // The presence of this file is what makes the robot count as installed; its content does not
    // matter here.
    if (c.installed) std::ofstream(robot_dir / "Tarvik.dll") << "x";
    ASSERT_TRUE(ini.write("安装进度", c.progress, "微信机器人"));
    std::optional<FakeRobot> fake;
    if (c.ok_body) {
      fake.emplace(c.ok_body);
      ASSERT_TRUE(ini.write("port", std::to_string(fake->port()), "微信机器人"));
    }
    std::vector<std::filesystem::path> started;
    RobotProgram robot(ini, {dir.path(), "/qr.png", [&](const std::filesystem::path& file) {
                               // Recorded before the result is returned, so an attempt that fails
                               // is seen as well.
                               started.push_back(file);
                               return c.start_works;
                             }});
    auto endpoint = robot.robot_endpoint(RobotAction::List);
    std::string expected = c.expected;
    if (fake) {
      // The fake's port is known only once it runs, so the table holds a placeholder of six
      // characters that is replaced here.
      const auto at = expected.find("{port}");
      if (at != std::string::npos) expected.replace(at, 6, std::to_string(fake->port()));
    }
    EXPECT_EQ(endpoint ? *endpoint : endpoint.failure().message, expected) << c.name;
    if (!endpoint) { EXPECT_EQ(endpoint.failure().code, 2000) << c.name; }
    EXPECT_EQ(started, c.expect_start ? std::vector{robot_dir / "Mirelo.exe"} : std::vector<std::filesystem::path>{})
        << c.name;
  }
}

// Answers by path, and remembers the request targets.
class PathRobot {
 public:
  explicit PathRobot(std::map<std::string, std::string> bodies)
      : bodies_(std::move(bodies)), server_([this](int client) {
          std::string head;
          char chunk[1024];
          while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = recv(client, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            head.append(chunk, static_cast<std::size_t>(n));
          }
          // The target lies between the first two spaces of the request line: GET /exit?id=1
          // HTTP/1.1 gives /exit?id=1.
          const auto start = head.find(' ') + 1;
          const std::string target = head.substr(start, head.find(' ', start) - start);
          std::string body;
          {
            // The handler may run while the test reads targets(), so both lock. The reply is sent
            // after the lock is released.
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
            // Looked up without the query, though the recorded target keeps it. A path not in the
            // map gets an empty 200 reply, which the robot program treats as silence when it is
            // /ok.
            const auto found = bodies_.find(target.substr(0, target.find('?')));
            if (found != bodies_.end()) body = found->second;
          }
          const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body;
          [[maybe_unused]] auto sent = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }) {}
  int port() const { return server_.port(); }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  std::map<std::string, std::string> bodies_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  // Last, so it is built after the map, the mutex and the list that its handler uses, and
  // destroyed before them.
  test::LoopbackServer server_;
};

// An installed robot answering on its port.
struct InstalledRobot {
  // robot is constructed before this body writes the ini file. That works because settings are
  // read when a call needs them, not when the object is built.
  explicit InstalledRobot(std::map<std::string, std::string> bodies) : fake(std::move(bodies)) {
    ini.set_file(dir.path() / "Config.ini");
    ini.write("微信机器人目录", dir.path().string(), "程序设置");
    ini.write("port", std::to_string(fake.port()), "微信机器人");
    std::ofstream(dir.path() / "Tarvik.dll") << "x";
  }
  TempDir dir;
  IniFile ini;
  PathRobot fake;
  // The start callback reports failure, so a robot that stays silent cannot appear to have been
  // started.
  RobotProgram robot{ini, {dir.path(), "/default.png", [](const std::filesystem::path&) { return false; }}};
};

TEST(RobotProgram, AccountCallsPassTheRobotsMessageAndCodeOn) {
  struct Case {
    std::string body;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {R"({"message":"请扫码","code":0})", 0, "请扫码"},
      {R"({"message":"已满","code":"3"})", 3, "已满"},
      {R"({"message":"已满","code":"x"})", 2000, "云挂插件返回异常"},
      {R"({"code":0})", 2000, "云挂插件返回异常"},
      {"<html></html>", 2000, "云挂插件返回异常"},
      {"", 2000, "云挂插件返回异常"},
  };
  for (const auto& c : cases) {
    InstalledRobot installed({{"/ok", "ok"}, {"/add", c.body}, {"/exit", c.body}});
    // A braced list is evaluated from left to right, so add always comes before remove and the
    // recorded targets have a fixed order.
    for (const auto& result : {installed.robot.add_account(), installed.robot.remove_account("wx a&b=c")}) {
      // The robot's code may be a number or a numeric string: "3" comes out as failure 3. A code
      // of "x", a missing message or a reply that is not JSON gives 2000 and the general message.
      EXPECT_EQ(result ? 0 : result.failure().code, c.code) << c.body;
      EXPECT_EQ(result ? result->message : result.failure().message, c.message) << c.body;
    }
    // Each call first probes /ok. The account id is percent-encoded; left raw, its ampersand would
    // start a second parameter.
    EXPECT_EQ(installed.fake.targets(),
              (std::vector<std::string>{"/ok", "/add", "/ok", "/exit?id=wx%20a%26b%3Dc"}));
  }
}

TEST(RobotProgram, ListGivesEachAccountItsPaymentCode) {
  InstalledRobot installed(
      {{"/ok", "ok"},
       {"/list", R"({"message":"ok","code":0,"data":{"total":2,"data":[{"id":1,"wxid":"wx_a"},{"id":2,"wxid":"wx_b"}]}})"}});
  // Set for one account only, so the list must show this address for wx_a and the configured
  // default for wx_b.
  ASSERT_TRUE(installed.robot.set_payment_code("wx_a", "https://qr.example/a.png"));
  auto list = installed.robot.list_accounts();
  ASSERT_TRUE(list) << list.failure().message;
  // The robot's inner data array is handed on under the name list; total and the outer fields stay
  // as they were.
  EXPECT_EQ(*list, Json::parse(R"({"message":"ok","code":0,"data":{"total":2,"list":[)"
                               R"({"id":1,"wxid":"wx_a","code":"https://qr.example/a.png"},)"
                               R"({"id":2,"wxid":"wx_b","code":"/default.png"}]}})"));

  const std::pair<std::string, const char*> odd[] = {
      {"", "获取列表失败，请 [添加] 云挂微信"},
      {R"({"data":[]})", "云挂插件返回异常"},
      {"not json", "云挂插件返回异常"},
  };
  // An empty reply asks the user to add an account, while a reply of the wrong shape is reported
  // as a robot error.
  for (const auto& [body, message] : odd) {
    InstalledRobot other({{"/ok", "ok"}, {"/list", body}});
    auto refused = other.robot.list_accounts();
    ASSERT_FALSE(refused) << body;
    EXPECT_EQ(refused.failure().message, message) << body;
  }
}

TEST(RobotProgram, PaymentCodeNeedsAnIniKeyAndAnImageAddress) {
  struct Case {
    const char* wxid;
    const char* code;
    bool accepted;
  };
  const Case cases[] = {{"wx_a", "/file/a.png", true},      {"wx_b", "https://qr.example/b.png", true},
                        {"", "/file/a.png", false},         {"a=b", "/file/a.png", false},
                        {"wx_a", "javascript:alert(1)", false}, {"wx_a", "a.png", false},
                        {"wx_a", "", false},                {"wx_a", "/a.png\n[x]", false}};
  // The fake knows no paths, not even /ok, so saving a payment code must not need an answering
  // robot.
  InstalledRobot installed(std::map<std::string, std::string>{});
  for (const auto& c : cases) {
    auto result = installed.robot.set_payment_code(c.wxid, c.code);
    EXPECT_EQ(result.ok(), c.accepted) << c.wxid << " " << c.code;
    EXPECT_EQ(result ? result->message : result.failure().message, c.accepted ? "设置成功" : "参数错误");
  }
  // The refused calls for wx_a came later and must not have overwritten the accepted address.
  EXPECT_EQ(installed.ini.read("wx_a", "配置_机器人收款码"), "/file/a.png");
  EXPECT_EQ(installed.ini.read("wx_b", "配置_机器人收款码"), "https://qr.example/b.png");
}

TEST(RobotProgram, AccountWxidProbesOnceAndNeverStarts) {
  InstalledRobot installed(
      {{"/ok", "ok"}, {"/list", R"({"data":{"data":[{"id":"1","wxid":"wx_one"},{"id":2,"wxid":"wx_two"},{"wxid":"wx_none"}]}})"}});
  const std::pair<std::int64_t, const char*> cases[] = {{1, "wx_one"}, {2, "wx_two"}, {3, ""}, {0, ""}};
  // Ids match as a number or as numeric text. The account without an id is not taken for number 0.
  for (const auto& [n, wxid] : cases) EXPECT_EQ(installed.robot.account_wxid(n), wxid) << n;
  // Four look-ups, but only one probe and one list request: the object keeps the first answer.
  EXPECT_EQ(installed.fake.targets(), (std::vector<std::string>{"/ok", "/list"}));

  // A silent robot gives no account and is not started.
  std::vector<std::filesystem::path> started;
  InstalledRobot silent(std::map<std::string, std::string>{{"/list", R"({"data":{"data":[{"id":1,"wxid":"wx_one"}]}})"}});
  // A second program on the same settings, because the one inside InstalledRobot does not record
  // its starts. Here the fake has a list but no /ok, so the account must not be found.
  RobotProgram probing(silent.ini, {silent.dir.path(), "/d.png", [&](const std::filesystem::path& file) {
                                      started.push_back(file);
                                      return true;
                                    }});
  EXPECT_EQ(probing.account_wxid(1), "");
  EXPECT_TRUE(started.empty());
}

TEST(RobotProgram, FolderDefaultsToRavevInTheRunDirectory) {
  TempDir dir;
  IniFile ini;
  ini.set_file(dir.path() / "Config.ini");
  RobotProgram robot(ini, {dir.path() / "run", "/qr.png", nullptr});
  EXPECT_EQ(robot.folder(), dir.path() / "run" / "ravev");
  ASSERT_TRUE(ini.write("微信机器人目录", (dir.path() / "elsewhere").string(), "程序设置"));
  // The same object sees the new setting at once, so the folder is not fixed at construction.
  EXPECT_EQ(robot.folder(), dir.path() / "elsewhere");
}

// Waits for a file the started program writes (no time is asserted).
bool appears(const std::filesystem::path& file) {
  // Up to 600 waits of 100 ms, about a minute, so a slow machine does not fail the test; it ends
  // as soon as the file exists.
  for (int i = 0; i < 600 && !std::filesystem::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return std::filesystem::exists(file);
}

TEST(StartProgram, RunsInItsFolderWithoutOurDescriptors) {
  TempDir dir;
  const auto script = dir.path() / "Mirelo.exe";
  // The relative names land in this folder only if the program runs there. The list is written
  // under another name and then renamed, so the test cannot read a half-written file.
  std::ofstream(script) << "#!/bin/sh\nls /proc/$$/fd > fds.tmp\nmv fds.tmp fds.txt\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // Opened without close-on-exec, like a socket a library might leave open.
  const int ours = ::open("/dev/null", O_RDONLY);
  // 0 to 2 are the standard streams, which the child has in its own right; only a higher number
  // can show that a descriptor leaked.
  ASSERT_GE(ours, 3);
  EXPECT_TRUE(start_program(script));
  ASSERT_TRUE(appears(dir.path() / "fds.txt"));
  std::set<std::string> fds;
  std::ifstream listed(dir.path() / "fds.txt");
  for (std::string fd; listed >> fd;) fds.insert(fd);
  ::close(ours);
  EXPECT_EQ(fds.count(std::to_string(ours)), 0u) << read_text(dir.path() / "fds.txt");
  EXPECT_EQ(fds.count("0"), 1u);
}

TEST(StartProgram, RefusesWhatCannotRun) {
  TempDir dir;
  const auto plain = dir.path() / "plain.exe";
  std::ofstream(plain) << "#!/bin/sh\n";
  const auto bad_interpreter = dir.path() / "broken.exe";
  std::ofstream(bad_interpreter) << "#!/nonexistent/interpreter\n";
  std::filesystem::permissions(bad_interpreter, std::filesystem::perms::owner_all);
  // A missing file, one without execute permission, and one that is executable but whose
  // interpreter does not exist. The last fails only at the exec itself, so that error has to reach
  // the caller too.
  for (const auto& file : {dir.path() / "missing.exe", plain, bad_interpreter}) EXPECT_FALSE(start_program(file)) << file;
}

}  // namespace
}  // namespace orvane
