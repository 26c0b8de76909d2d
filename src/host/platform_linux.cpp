#ifndef _WIN32
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/platform.h"
#include "util/clock.h"

namespace orvane {
namespace fs = std::filesystem;

fs::path program_file() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

bool move_to_trash(const fs::path& item) {
  // The freedesktop trash of the user; falls back to a trash folder beside the item.
  const char* home = std::getenv("HOME");
  fs::path trash = home ? fs::path(home) / ".local/share/Trash/files" : item.parent_path() / ".trash";
  std::error_code ec;
  fs::create_directories(trash, ec);
  fs::path target = trash / (item.filename().string() + "." + std::to_string(current_time()));
  for (int n = 1; fs::exists(target, ec); ++n) target += "_" + std::to_string(n);
  fs::rename(item, target, ec);
  if (!ec) return true;
  // Different file systems: copy, then remove.
  fs::copy(item, target, fs::copy_options::recursive, ec);
  if (ec) return false;
  fs::remove_all(item, ec);
  return !ec;
}

void restart_process(int delay_seconds, char** argv) {
  std::this_thread::sleep_for(std::chrono::seconds(delay_seconds > 0 ? delay_seconds : 2));
  fs::path self = program_file();
  execv(self.c_str(), argv);
  std::_Exit(1);
}

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

}  // namespace orvane
#endif  // !_WIN32
