// Program update against a fake version page and download server on
// 127.0.0.1, run on a copy of the program in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api_test_support.h"
#include "fake_maker.h"
#include "storage/ini_file.h"
#include "util/digest.h"

namespace orvane::test {
namespace {
namespace fs = std::filesystem;

// The offset has no default here: an update can be run twice in one test, and the second wait must
// not be satisfied by lines from the first.
bool wait_for_output(const Shop& shop, const std::string& text, std::size_t from, int seconds = 120) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (shop.output().find(text, from) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A copy of the program with its own data folder; the "new version" is the
// same program with a few bytes appended (it still runs, and can be told apart).
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_dir = dir.path() / "run";
    fs::create_directories(run_dir / "Data" / "数据");
    program = run_dir / "orvane";
    // An update replaces the file at this path, so it must be a copy; otherwise the built binary
    // used by other tests would be changed.
    fs::copy_file(ORVANE_BINARY, program);
    original = read_file(program);
    // The 24 added bytes lie behind the program's own data, so it runs as before and still calls
    // itself 5.1, while its length and digest differ.
    new_program = original + "\n#orvane-test-build-5.2\n";
    maker.set_file("Orvane5.2.linux", new_program);
    IniFile ini;
    ini.set_file(run_dir / "Data" / "数据" / "Config.ini");
    ini.write("版本页面地址", maker.base() + "/forum.php?mod=viewthread&tid=1", "程序设置");
    // The shop is set up but not started here, because some tests must first publish a page or
    // prepare files that the program meets at its start.
    shop.set_program(program);
  }
  // The link stays the same for every version, even for 5.11, so the outcome depends on the
  // version text and the checksum and not on the file name.
  void publish(const std::string& version, const std::string& sha256) {
    maker.set_version_page(version_page_html(version, "/files/Orvane5.2.linux", sha256));
  }
  // Runs "update" and returns its output once it printed the outcome line.
  std::string update(const std::string& until) {
    const std::size_t from = shop.output().size();
    shop.command("update");
    EXPECT_TRUE(wait_for_output(shop, until, from)) << shop.output().substr(from);
    return shop.output().substr(from);
  }

  TempDir dir;
  FakeMaker maker;
  fs::path run_dir, program;
  std::string original, new_program;
  // Built from dir, so dir must be declared above it. Being last, the shop is destroyed first,
  // while the download server and the folder still exist.
  Shop shop{dir.path() / "run" / "Data"};
};

TEST_F(UpdateTest, CheckRouteComparesAtTwoDecimals) {
  ASSERT_TRUE(shop.start()) << shop.output();
  const std::string token = shop.admin_token();
  // The running program is 5.1, read as 5.10. So 5.11 and 5.2 (5.20) are newer and 5.09 is older,
  // whereas comparing the parts after the dot as whole numbers would put 09 above 1.
  const struct {
    std::string version;
    bool update;
  } cases[] = {{"5.1", false}, {"5.11", true}, {"5.2", true}, {"5.09", false}};
  for (const auto& c : cases) {
    // The page changes while the shop is running, so each check has to fetch it again to return
    // the expected version.
    publish(c.version, sha256_hex(new_program));
    const Json reply = shop.api("/api/admin/update/check", Json::object(), token);
    EXPECT_EQ(reply["code"], 0) << reply.dump();
    EXPECT_EQ(reply["data"]["version"], "5.1");
    EXPECT_EQ(reply["data"]["version_new"], c.version);
    EXPECT_EQ(reply["data"]["version_type"], "正式版");
    EXPECT_EQ(reply["data"]["update"], c.update) << c.version;
  }
  const Json speed = shop.api("/api/admin/update/speed", Json::object(), token);
  // No update has run in this test, so the size is known before any download; it is compared as
  // text because the route returns a string.
  EXPECT_EQ(speed["data"]["max"], std::to_string(new_program.size())) << speed.dump();
  publish("5.1", sha256_hex(new_program));
  EXPECT_EQ(shop.api("/api/admin/update/detect", Json::object(), token)["message"], "当前版本无需更新");
  EXPECT_EQ(shop.api("/api/admin/update/check")["code"], 2001) << "administrator only";
  EXPECT_EQ(shop.stop(), 0);
}

TEST_F(UpdateTest, WrongChecksumReplacesNothing) {
  // The checksum has the length and characters of a real SHA-256 value, so it is refused for not
  // matching the file and not for its form.
  publish("5.2", std::string(64, 'a'));
  ASSERT_TRUE(shop.start()) << shop.output();
  const std::string out = update("程序未替换");
  EXPECT_NE(out.find("最新版本：5.2"), std::string::npos) << out;
  EXPECT_EQ(read_file(program), original);
  // A backup would mean that the swap had already begun, so its absence shows that the checksum is
  // compared before the program is touched.
  EXPECT_FALSE(fs::exists(run_dir / "orvane.old"));
  EXPECT_FALSE(fs::exists(run_dir / "Orvane5.2.linux")) << "the bad file is removed";
  EXPECT_EQ(shop.get("/api/tool/ok").status, 200);
  EXPECT_EQ(shop.stop(), 0);
}

TEST_F(UpdateTest, ResumesAfterACutAndReplacesAndRestarts) {
  publish("5.2", sha256_hex(new_program));
  const std::size_t cut = 3 * 1048576;
  // The cut comes after 3145728 bytes. The file must be at least 1 MiB longer, or the first
  // download could finish and there would be nothing to resume.
  ASSERT_GT(new_program.size(), cut + 1048576);
  maker.cut_next_download_after(cut);
  ASSERT_TRUE(shop.start()) << shop.output();

  const std::string first = update("再次开始更新可继续下载");
  EXPECT_EQ(first.find("等待继续安装"), std::string::npos) << "a failure is not shown as waiting";
  EXPECT_EQ(read_file(program), original);
  // Unlike a file with a wrong checksum, a partial download is kept. Its length becomes the start
  // of the next request.
  EXPECT_EQ(fs::file_size(run_dir / "Orvane5.2.linux"), cut);
  IniFile ini;
  ini.set_file(run_dir / "Data" / "数据" / "Config.ini");
  EXPECT_LT(std::stoi(ini.read("进度", "更新")), 100);

  const std::size_t before_restart = shop.output().size();
  // Only the beginning of the download is awaited here, because the program restarts itself
  // afterwards. The next wait uses an offset taken before the command, so a quick restart is not
  // missed.
  update("开始下载");
  ASSERT_TRUE(wait_for_output(shop, "输入 help 查看命令", before_restart)) << shop.output().substr(before_restart);
  const auto ranges = maker.download_ranges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  // The first request asked for the whole file and had no range; the second is "bytes=3145728-",
  // from the first missing byte to the end. The size check above must be fatal, as both entries
  // are indexed.
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(cut) + "-");

  // Equality with the whole file also proves that the two parts were joined without a gap or an
  // overlap.
  EXPECT_EQ(read_file(program), new_program);
  EXPECT_EQ(read_file(run_dir / "orvane.old"), original);
  EXPECT_EQ(ini.read("进度", "更新"), "100");
  HttpReply ok;
  for (int i = 0; i < 300 && ok.status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ok = shop.get("/api/tool/ok");
  }
  EXPECT_EQ(ok.status, 200);
  EXPECT_FALSE(fs::exists(run_dir / "orvane.update")) << "the new program confirmed its start";
  EXPECT_EQ(shop.stop(), 0);
}

TEST_F(UpdateTest, AnUnconfirmedNewProgramIsRolledBackAtTheNextStart) {
  // State left by a replacement two minutes ago whose program never came up.
  fs::copy_file(program, run_dir / "orvane.old");
  write_file(program, new_program);
  // The next start runs this file, so it needs the execute permission whatever mode write_file
  // gave it.
  fs::permissions(program, fs::perms::owner_all);
  // The marker holds the time of the replacement in Unix seconds as text: at 1700000120 it would
  // say 1700000000.
  write_file(run_dir / "orvane.update", std::to_string(std::time(nullptr) - 120));
  // The file started here is the new program, so it is the one that finds the old marker and puts
  // orvane.old back in its place.
  ASSERT_TRUE(shop.start()) << shop.output();
  EXPECT_NE(shop.output().find("新版本未能启动，已恢复更新前的程序"), std::string::npos);
  EXPECT_EQ(read_file(program), original);
  EXPECT_FALSE(fs::exists(run_dir / "orvane.update"));
  EXPECT_EQ(shop.stop(), 0);
}

TEST_F(UpdateTest, RobotRoutesShowTheHelpersRealDownloadProgress) {
  // The helper: a script that records its start in its own folder.
  const std::string helper = "#!/bin/sh\necho started > started.txt\n";
  maker.set_file("Mirelo1.2.linux", helper);
  // The digest is taken from the same string the server hands out, so the helper passes the
  // checksum and gets as far as being started.
  maker.set_version_page("<p>ravev：1.2版本</p><a href=\"/files/Mirelo1.2.linux\">x</a><p>SHA256：" +
                         sha256_hex(helper) + "</p>");
  const fs::path robot_dir = dir.path() / "robot";
  IniFile ini;
  ini.set_file(run_dir / "Data" / "数据" / "Config.ini");
  ini.write("机器人版本页面地址", maker.base() + "/forum.php?mod=viewthread&tid=33", "程序设置");
  ini.write("微信机器人目录", robot_dir.string(), "程序设置");
  ASSERT_TRUE(shop.start()) << shop.output();
  const std::string token = shop.admin_token();

  const Json first = shop.api("/api/robot/wechat/list", Json::object(), token);
  EXPECT_EQ(first["code"], 2000);
  // rfind with position 0 tests for a prefix. The number behind it is left open because the
  // download may have moved on by the time of the reply.
  EXPECT_EQ(first["message"].get<std::string>().rfind("正在初始化，进度：", 0), 0u) << first.dump();
  // The download ends at 20 (the helper then takes over the rest).
  Json later;
  for (int i = 0; i < 300; ++i) {
    later = shop.api("/api/robot/wechat/list", Json::object(), token);
    if (later["message"] == "正在初始化，进度：20") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(later["message"], "正在初始化，进度：20") << later.dump();
  // The helper is stored under a fixed name without the version, whatever the downloaded file was
  // called.
  EXPECT_EQ(read_file(robot_dir / "Mirelo.exe"), helper);
  // The script writes to a relative path, so finding the file here also proves that the helper was
  // started with its own folder as working directory. The wait lasts up to 10 seconds.
  for (int i = 0; i < 100 && !fs::exists(robot_dir / "started.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fs::exists(robot_dir / "started.txt")) << "the verified helper was started";
  EXPECT_EQ(shop.stop(), 0);
}

}  // namespace
}  // namespace orvane::test
