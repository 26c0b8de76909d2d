#pragma once
// Program update and the robot helper's installation: the published version,
// a resumable download on its own thread with its progress in Config.ini,
// the SHA-256 check, then the install step the host gives.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/version_page.h"

namespace orvane {

class IniFile;
class DownloadSession;

constexpr double kProgramVersion = 5.1;
constexpr const char* kReleaseType = "正式版";

enum class UpdateMode { Program = 1, Robot = 2 };

struct UpdateTarget {
  std::string url;
  std::string file_name;
  std::string sha256;
  std::int64_t total = 0;
  std::filesystem::path directory;
};

struct UpdateSetup {
  std::filesystem::path program_file;  // the running program; its folder receives the download
  // GET of a page: its body, empty on failure.
  std::function<std::string(const std::string& url)> fetch_page;
  std::function<std::int64_t(const std::string& url)> remote_size;
  std::function<std::filesystem::path()> robot_folder;
  // Replaces the program by the verified file and restarts; returns only on failure, with the reason.
  std::function<std::string(const std::filesystem::path& new_file)> install_program;
  // Starts the verified robot helper.
  std::function<bool(const std::filesystem::path& file)> start_robot;
};

struct UpdateProgress {
  int percent = 0;
  std::int64_t total = 0, current = 0, remaining = 0;
  bool running = false;
  std::string state;  // the last outcome's message ("" while none)
};

class ProgramUpdate {
 public:
  ProgramUpdate(IniFile& config_ini, UpdateSetup setup);
  ~ProgramUpdate();

  // check_latest_version: reads the version page, sets the target, writes
  // 进程ID, 版本 and 总大小 to section "更新". Version 0 when the page cannot be had.
  PublishedVersion check_latest_version();
  PublishedVersion check_robot();
  bool newer(const PublishedVersion& published) const;

  // Starts the download of the current target on its own thread (resuming a
  // partial file); done receives the outcome's message. False when a download
  // runs or there is no target.
  bool start(UpdateMode mode, std::function<void(bool installed, const std::string& message)> done = {});
  // Ends a running download after its current buffer; the partial file stays.
  void stop();
  bool running() const { return running_; }
  void wait();  // until the download thread has ended
  UpdateProgress progress() const;
  // "P% (CMB/TMB) 剩余:R 速度:S" of the display; call once a second.
  std::string progress_text();

  bool force() const { return force_; }
  void set_force() { force_ = true; }
  UpdateTarget target() const;

  static constexpr const char* kWaiting = "等待继续安装";
  static constexpr const char* kNoUpdate = "暂无新版本";

 private:
  void run(UpdateMode mode, UpdateTarget target, std::function<void(bool, const std::string&)> done);
  std::string download(UpdateMode mode, const UpdateTarget& target);  // "" when complete
  void on_progress(UpdateMode mode, std::int64_t total, std::int64_t current, std::int64_t remaining);
  std::string finish(UpdateMode mode, const UpdateTarget& target, bool& installed);

  IniFile& ini_;
  UpdateSetup setup_;
  mutable std::mutex mutex_;
  UpdateTarget target_;
  UpdateProgress progress_;
  std::int64_t last_current_ = -1;
  std::int64_t speed_kb_ = 0;
  int last_written_percent_ = -1;
  std::atomic<bool> force_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::unique_ptr<DownloadSession> session_;
  std::thread thread_;
};

// The display text from the figures (speed in KB per second).
std::string progress_display(std::int64_t total, std::int64_t current, std::int64_t remaining, std::int64_t speed_kb);
// SHA-256 of a file in lower-case hex; empty when it cannot be read.
std::string file_sha256(const std::filesystem::path& file);

}  // namespace orvane
