// The desktop window under Xvfb: it starts with the shop, shows the status
// lines in their colours for a reachable and an unreachable self-check, and
// runs menu commands. Screenshots are left in the test folder's artifacts/.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "api_test_support.h"
#include "fake_maker.h"
#include "storage/ini_file.h"

namespace orvane::test {
namespace {
namespace fs = std::filesystem;

// Where the window is placed on a 1024 x 768 screen without a window manager.
constexpr int kScreenW = 1024, kScreenH = 768, kWinX = (kScreenW - 320) / 2, kWinY = (kScreenH - 352) / 2;

// The command goes through the shell, so redirections work and paths need quotes. A result of 0
// means success.
int run(const std::string& command) { return std::system(command.c_str()); }

// Owns the Xvfb process from construction to destruction. It must not be copied, since each copy
// would stop the same process; the fixture holds it in a unique_ptr.
class VirtualScreen {
 public:
  VirtualScreen() {
    // Gives a number from 50 to 449, so that test processes running side by side seldom meet on
    // one display. Process 1234 gets 34 + 50, display ":84".
    display_ = ":" + std::to_string(50 + getpid() % 400);
    pid_ = fork();
    if (pid_ == 0) {
      execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      // Reached only if Xvfb could not be executed. _exit leaves at once, without running the exit
      // handlers or flushing the buffers that the child inherited from the test process.
      _exit(127);
    }
    // The colon is dropped to get the socket name: ":84" becomes X84. The socket's appearance,
    // awaited for up to 10 seconds, tells that the server is up.
    const fs::path socket = "/tmp/.X11-unix/X" + display_.substr(1);
    for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ready_ = fs::exists(socket);
  }
  ~VirtualScreen() {
    // If fork failed, pid_ is -1, and kill with -1 would signal every process this user may
    // signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Collects the ended child, so no zombie stays behind and the server is gone before the test
      // continues.
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  bool ready_ = false;
};

// A screenshot of the whole screen: RGB rows read from xwd's dump.
struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned> pixels;  // 0xRRGGBB
  // There is no range check. A failed screenshot has width 0 and no pixels, so callers must check
  // the width before they count.
  unsigned at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // Pixels of about this colour: small text is antialiased, so few of its
  // pixels carry the exact colour.
  int count(unsigned rgb, int x0, int y0, int x1, int y1) const {
    // Each channel may differ by up to 64. For 0x0088FF the pixel 0x30A0E0 counts, with
    // differences 48, 24 and 31, while white fails on red alone with 255.
    const auto near = [rgb](unsigned p) {
      for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((p >> shift) & 0xFF), b = static_cast<int>((rgb >> shift) & 0xFF);
        if (a - b > 0x40 || b - a > 0x40) return false;
      }
      return true;
    };
    int n = 0;
    // The right and lower edges are not included, so neighbouring areas can share a border without
    // counting a pixel twice.
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += near(at(x, y));
    return n;
  }
};

// The header fields of an xwd dump are big-endian on every machine. The unsigned casts keep bytes
// above 0x7F from becoming negative and spoiling the other bits.
unsigned be32(const std::string& b, std::size_t at) {
  return (static_cast<unsigned char>(b[at]) << 24) | (static_cast<unsigned char>(b[at + 1]) << 16) |
         (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
}

Shot screenshot(const std::string& display, const std::string& name) {
  const fs::path folder = fs::current_path() / "artifacts";
  fs::create_directories(folder);
  const fs::path xwd = folder / (name + ".xwd");
  run("xwd -root -silent -display " + display + " > '" + xwd.string() + "'");
  // The PNG is only for people to look at; the checks read the xwd file, so a missing convert
  // changes no result.
  if (fs::exists("/usr/bin/convert")) run("/usr/bin/convert 'xwd:" + xwd.string() + "' '" + (folder / (name + ".png")).string() + "'");
  Shot shot;
  const std::string b = read_file(xwd);
  // The fixed part of the header is 100 bytes long. A shorter file means that xwd failed, and the
  // empty Shot reports it by its width of 0.
  if (b.size() < 100) return shot;
  const unsigned header = be32(b, 0), bpp = be32(b, 44), line = be32(b, 48), ncolors = be32(b, 76);
  shot.width = static_cast<int>(be32(b, 16));
  shot.height = static_cast<int>(be32(b, 20));
  const bool lsb = be32(b, 28) == 0;
  // The pixels follow the header and the colour table, whose entries take 12 bytes each: 256
  // colours add 3072 bytes.
  const std::size_t data = header + ncolors * 12;
  // Returns a fresh Shot because width and height are already set in this one and would make a
  // failed read look valid.
  if (bpp != 32 || b.size() < data + static_cast<std::size_t>(line) * shot.height) return Shot{};
  shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      // Rows are stepped by the dump's own line length, which may include padding, and not by
      // width times 4.
      const std::size_t at = data + static_cast<std::size_t>(y) * line + static_cast<std::size_t>(x) * 4;
      const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
      // The byte order of the dump decides where the channels lie. With the low byte first, FF 88
      // 00 00 gives 0x0088FF; otherwise the unused byte comes first and red second.
      const unsigned v = lsb ? (p[0] | p[1] << 8 | p[2] << 16) : (p[3] | p[2] << 8 | p[1] << 16);
      shot.pixels[static_cast<std::size_t>(y) * shot.width + x] = v & 0xFFFFFF;
    }
  return shot;
}

bool wait_for_output(const Shop& shop, const std::string& text, std::size_t from = 0, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (shop.output().find(text, from) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

constexpr unsigned kBlue = 0x0088FF, kRed = 0xFF5080;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ORVANE_HAVE_WINDOW
    // A skip in SetUp also keeps the test body from running, so no test meets an empty screen
    // pointer.
    GTEST_SKIP() << "built without the window library";
#endif
    if (run("command -v Xvfb >/dev/null && command -v xwd >/dev/null") != 0) GTEST_SKIP() << "Xvfb or xwd missing";
    screen = std::make_unique<VirtualScreen>();
    ASSERT_TRUE(screen->ready());
    setenv("DISPLAY", screen->display().c_str(), 1);
  }
  // Starts the shop with its window; the lookup names 127.0.0.1 or nothing.
  std::unique_ptr<Shop> start_shop(bool reachable) {
    maker.set_city_json(reachable ? R"(var returnCitySN = {"cip": "127.0.0.1", "cid": "00", "cname": "本机"};)"
                                  : "no address here");
    const fs::path data = dir.path() / (reachable ? "reachable" : "unreachable") / "Data";
    fs::create_directories(data / "数据");
    IniFile ini;
    ini.set_file(data / "数据" / "Config.ini");
    ini.write("外网IP查询地址", maker.base(), "程序设置");
    auto shop = std::make_unique<Shop>(data);
    // Must come before start(), as the window is wanted from the beginning.
    shop->set_headless(false);
    EXPECT_TRUE(shop->start()) << shop->output();
    // The window reports its status lines in the output too. Waiting for them ensures that the
    // self-check result has reached the window before a screenshot is taken.
    EXPECT_TRUE(wait_for_output(*shop, "窗口：状态：")) << shop->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // one more repaint
    return shop;
  }
  void xdotool(const std::string& args) {
    run("DISPLAY=" + screen->display() + " xdotool " + args);
    // Gives the window time to handle the input before the next call. A failed xdotool call is not
    // noticed here but by the missing output later.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }

  std::unique_ptr<VirtualScreen> screen;
  FakeMaker maker;
  TempDir dir;
};

TEST_F(WindowTest, StatusColoursForAReachableShop) {
  auto shop = start_shop(true);
  EXPECT_NE(shop->output().find("外网正常，云商城运行中"), std::string::npos);
  const Shot shot = screenshot(screen->display(), "window-reachable");
  ASSERT_EQ(shot.width, kScreenW);
  // Port line (not 80): red; environment line: blue.
  EXPECT_GT(shot.count(kRed, kWinX + 15, kWinY + 75, kWinX + 305, kWinY + 101), 20);
  // The window's corner is at (352, 208), so this strip covers x 367 to 656 and y 313 to 338. More
  // than 20 pixels are required, so that a few stray ones do not pass for text.
  EXPECT_GT(shot.count(kBlue, kWinX + 15, kWinY + 105, kWinX + 305, kWinY + 131), 20);
  // No pixel can count as both colours: their red channels are 0x00 and 0xFF, much further apart
  // than the tolerance. Zero therefore really means that the line is not red.
  EXPECT_EQ(shot.count(kRed, kWinX + 15, kWinY + 105, kWinX + 305, kWinY + 131), 0);
  EXPECT_EQ(shop->stop(), 0);
}

TEST_F(WindowTest, UnreachableShopAndMenuCommands) {
  auto shop = start_shop(false);
  EXPECT_NE(shop->output().find("当前不是服务器，无法通过外网访问"), std::string::npos) << shop->output();
  Shot shot = screenshot(screen->display(), "window-unreachable");
  ASSERT_EQ(shot.width, kScreenW);
  EXPECT_GT(shot.count(kRed, kWinX + 15, kWinY + 105, kWinX + 305, kWinY + 131), 20);
  EXPECT_EQ(shot.count(kBlue, kWinX + 15, kWinY + 105, kWinX + 305, kWinY + 131), 0);

  // The colour checks above have already run; without xdotool only the menu part is left out.
  if (run("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool missing";
  // Four right clicks on the logo reveal the Debug menu.
  const std::size_t from = shop->output().size();
  xdotool("mousemove " + std::to_string(kWinX + 37) + " " + std::to_string(kWinY + 34));
  // Button 3 is the right one. The pointer stays where the separate mousemove call left it, at
  // (389, 242) on the screen.
  for (int i = 0; i < 4; ++i) xdotool("click 3");
  EXPECT_TRUE(wait_for_output(*shop, "提示：进入开发者模式", from)) << shop->output().substr(from);
  // 快捷功能 → 使用帮助 → 检查更新, by keyboard once the menu is open.
  xdotool("mousemove " + std::to_string(kWinX + 235) + " " + std::to_string(kWinY + 285) + " click 1");
  // The keys count menu rows, so an entry added or moved above the wanted one would select another
  // command. The output line checked next names the command that was really chosen.
  xdotool("key Down Down Down Right Down Down Return");
  EXPECT_TRUE(wait_for_output(*shop, "窗口：菜单：使用帮助/检查更新", from)) << shop->output().substr(from);
  EXPECT_TRUE(wait_for_output(*shop, "窗口：更新：已最新", from)) << shop->output().substr(from);
  screenshot(screen->display(), "window-menu-command");
  EXPECT_EQ(shop->stop(), 0);
}

}  // namespace
}  // namespace orvane::test
