#pragma once
// What the owner sees first: is the shop running, on which port, and can the
// outside reach it. The same lines feed the window and the console.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane {

enum class LineColour { Normal, Problem };
// RGB of the two colours.
constexpr unsigned kNormalRgb = 0x0088FF;
constexpr unsigned kProblemRgb = 0xFF5080;

struct StatusLine {
  std::string text;
  LineColour colour = LineColour::Normal;
};

struct StatusLines {
  StatusLine port{"...  端口检测中  ..."};
  StatusLine environment{"...  环境检测中  ..."};
  StatusLine site{"...  网站检测中  ..."};
  StatusLine external{"...  外网IP检测中  ..."};
  std::string external_ip;
  bool external_ok = false;
  bool checked = false;  // the self-check has finished
};

// The address in a "/cityjson" reply: the text between the quote after
// "cip": and the quote before , "cid". Empty when the reply has none or it
// is not an IP address (an IPv6 address comes in brackets, ready for a URL).
std::string city_json_ip(std::string_view reply);

StatusLine port_line(int port);
StatusLine site_line(bool started, int port);

struct SelfCheckSetup {
  std::string lookup_base;  // 外网IP查询地址; empty: not set
  int port = 0;
  bool started = false;
  std::string key;          // the self-check secret, answered "true" by /api/tool/ok
  bool server_edition = true;  // decides the failure text
  // GET of a URL with a timeout in seconds; the body, empty on failure.
  std::function<std::string(const std::string& url, long timeout_seconds)> get;
};

// The lookup, then the GET of /api/tool/ok through the found address.
StatusLines run_self_check(const SelfCheckSetup& setup);

// The lines shared between the thread that checks and the ones that show them.
class HostStatus {
 public:
  StatusLines get() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void set(StatusLines lines) {
    std::lock_guard lock(mutex_);
    lines_ = std::move(lines);
  }

 private:
  mutable std::mutex mutex_;
  StatusLines lines_;
};

// "status" on the console: the four lines, each with its colour word.
std::string status_text(const StatusLines& lines);

}  // namespace orvane
