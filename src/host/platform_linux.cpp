#ifndef _WIN32
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/platform.h"
#include "util/clock.h"

namespace orvane {
namespace fs = std::filesystem;

fs::path program_file() {
  // Taken once: after an update renamed a new file over it, the link names the old one as deleted.
  static const fs::path path = [] {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
  }();
  return path;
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


bool has_display() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

bool is_server_edition() { return !has_display(); }

namespace {

// Marks every descriptor from 3 up close-on-exec; runs between fork and exec,
// so only system calls.
void close_on_exec_from_3() {
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long limit = sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

[[noreturn]] void run_in_grandchild(const char* file, const char* folder, int status_fd) {
  close_on_exec_from_3();
  // The shop blocks its stop signals and ignores SIGPIPE; the helper starts clean.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  int error = 0;
  if (chdir(folder) == 0) {
    char* const argv[] = {const_cast<char*>(file), nullptr};
    execv(file, argv);
  }
  error = errno;
  [[maybe_unused]] auto written = write(status_fd, &error, sizeof error);
  _exit(127);
}

}  // namespace

void restart_process(int delay_seconds, char** argv) {
  std::this_thread::sleep_for(std::chrono::seconds(delay_seconds > 0 ? delay_seconds : 2));
  fs::path self = program_file();
  // The new run opens its own sockets and files; none of ours may stay open in it.
  close_on_exec_from_3();
  execv(self.c_str(), argv);
  std::_Exit(1);
}

bool start_program(const fs::path& file) {
  // Everything the child needs is made before fork: it may not allocate.
  const std::string path = file.string();
  const std::string folder = file.parent_path().empty() ? std::string(".") : file.parent_path().string();
  if (access(path.c_str(), X_OK) != 0) return false;
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(status[0]);
    close(status[1]);
    return false;
  }
  if (child == 0) {
    // The middle process leaves at once, so the helper is nobody's child here
    // and never waits to be reaped.
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) run_in_grandchild(path.c_str(), folder.c_str(), status[1]);
    _exit(grandchild < 0 ? 1 : 0);
  }
  close(status[1]);
  int child_status = 0;
  while (waitpid(child, &child_status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes unread when exec succeeds; a failed exec writes its errno.
  int error = 0;
  ssize_t got = 0;
  do {
    got = read(status[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(status[0]);
  return WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0 && got == 0;
}

}  // namespace orvane
#endif  // !_WIN32
