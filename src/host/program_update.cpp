/*
 * Finds a published version, downloads its file on a worker thread, verifies it and passes it to
 * the host's install or start callback. A check stores the target, start() gives the worker its
 * own copy, and run() takes that through download() and finish() before reporting to the caller.
 * mutex_ guards the target, the progress figures and the session pointer that callers share with
 * the worker. The host supplies page fetching, size lookup and installation as functions, and some
 * of them may be left empty. Progress goes both to memory, for the display, and to the ini file.
 */
#include "host/program_update.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>

#include "integrations/download_session.h"
#include "storage/file_io.h"
#include "storage/ini_file.h"
#include "storage/program_settings.h"
#include "util/digest.h"
#include "util/encoding.h"
#include "util/log.h"
#include "util/strings.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "更新";
constexpr const char* kRobotSection = "微信机器人";

std::string one_decimal(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string two_decimals(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

std::int64_t file_size_or_zero(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

// Halfway through 10485760 bytes at 512 KB/s, the 5242880 left give 5242880 / 1024 / 512 = 10
// seconds, so the text reads "50.0% (5.0MB/10.0MB) 剩余:10秒 速度:512.00/KB". A speed of 2048 would
// show as "2.00/MB". Zero total or zero speed gives 0 instead of a division by zero.
std::string progress_display(std::int64_t total, std::int64_t current, std::int64_t remaining, std::int64_t speed_kb) {
  const double percent = total > 0 ? static_cast<double>(current) / static_cast<double>(total) * 100.0 : 0.0;
  std::string left;
  const std::int64_t seconds = speed_kb > 0 ? remaining / 1024 / speed_kb : 0;
  if (seconds >= 60) {
    left = one_decimal(static_cast<double>(seconds) / 60.0) + "分钟";
  } else {
    left = std::to_string(seconds) + "秒";
  }
  const std::string speed = speed_kb >= 1024 ? two_decimals(static_cast<double>(speed_kb) / 1024.0) + "/MB"
                                             : two_decimals(static_cast<double>(speed_kb)) + "/KB";
  return one_decimal(percent) + "% (" + one_decimal(static_cast<double>(current) / 1048576.0) + "MB/" +
         one_decimal(static_cast<double>(total) / 1048576.0) + "MB) 剩余:" + left + " 速度:" + speed;
}

std::string file_sha256(const fs::path& file) {
  std::string bytes;
  if (!read_file_bytes(file, bytes)) return {};
  return sha256_hex(bytes);
}

ProgramUpdate::ProgramUpdate(IniFile& ini, UpdateSetup setup) : ini_(ini), setup_(std::move(setup)) {}

// stop() comes first so that the join in wait() lasts only until the download notices the request,
// not for the rest of the file. An install step already under way is waited for.
ProgramUpdate::~ProgramUpdate() {
  stop();
  wait();
}

void ProgramUpdate::wait() {
  std::thread finished;
  {
    std::lock_guard lock(mutex_);
    // The thread is moved out under the lock but joined after it is released, because the worker
    // needs mutex_ to finish. The id test keeps a done callback, which runs on the worker, from
    // joining its own thread.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) finished = std::move(thread_);
  }
  if (finished.joinable()) finished.join();
}

bool ProgramUpdate::newer(const PublishedVersion& p) const {
  return !p.link.empty() && newer_version(p.version, kProgramVersion);
}

PublishedVersion ProgramUpdate::check_latest_version() {
  const std::string url = program_setting(ini_, "版本页面地址");
  // A missing address or fetcher becomes an empty page, so parsing is the one place that deals
  // with failure.
  const std::string page = url.empty() || !setup_.fetch_page ? std::string() : setup_.fetch_page(url);
  PublishedVersion published = parse_program_page(page, url);
  UpdateTarget target;
  target.url = published.link;
  target.sha256 = published.sha256;
  // The version is part of the name, so a partial file left from one release is not resumed as
  // another.
  target.file_name = "Orvane" + version_text(published.version) + std::string(platform_file_suffix());
  target.total = published.link.empty() || !setup_.remote_size ? 0 : setup_.remote_size(published.link);
  target.directory = setup_.program_file.parent_path();
  // The tolerance absorbs rounding: a published minimum of 5.1 does not force program 5.1, while
  // 5.2 does. Once set, force_ is not cleared by any later check.
  if (!force_ && published.minimum - kProgramVersion > 0.0000001) force_ = true;
  ini_.write("进程ID", std::to_string(static_cast<long long>(getpid())), kSection);
  ini_.write("版本", version_text(published.version), kSection);
  ini_.write("总大小", std::to_string(target.total), kSection);
  std::lock_guard lock(mutex_);
  // While a download runs, target() keeps describing the file being fetched; the result of this
  // check is returned but not stored.
  if (!running_) target_ = target;
  return published;
}

PublishedVersion ProgramUpdate::check_robot() {
  const std::string url = program_setting(ini_, "机器人版本页面地址");
  const std::string page = url.empty() || !setup_.fetch_page ? std::string() : setup_.fetch_page(url);
  PublishedVersion published = parse_robot_page(page, url);
  UpdateTarget target;
  // A version of 0.9 or below leaves the address empty, which start() treats as having no target.
  target.url = published.version > 0.9 ? published.link : std::string();
  target.sha256 = published.sha256;
  target.file_name = "Mirelo.exe";
  target.total = target.url.empty() || !setup_.remote_size ? 0 : setup_.remote_size(target.url);
  target.directory = setup_.robot_folder ? setup_.robot_folder() : fs::path();
  force_ = true;
  std::lock_guard lock(mutex_);
  if (!running_) target_ = target;
  return published;
}

UpdateTarget ProgramUpdate::target() const {
  std::lock_guard lock(mutex_);
  return target_;
}

bool ProgramUpdate::start(UpdateMode mode, std::function<void(bool, const std::string&)> done) {
  std::lock_guard lock(mutex_);
  if (running_ || target_.url.empty()) return false;
  if (thread_.joinable()) thread_.join();  // the previous run has ended (running_ is false)
  running_ = true;
  stop_requested_ = false;
  progress_ = UpdateProgress{};
  progress_.running = true;
  // -1 marks "no sample yet", so the first progress_text() call computes no speed. The same value
  // in last_written_percent_ makes even 0% count as a change and reach the ini file.
  last_current_ = -1;
  speed_kb_ = 0;
  last_written_percent_ = -1;
  session_ = std::make_unique<DownloadSession>();
  // std::thread copies target_ here, so the worker reads its own copy without the lock.
  thread_ = std::thread(&ProgramUpdate::run, this, mode, target_, std::move(done));
  return true;
}

void ProgramUpdate::stop() {
  // Set before the session is closed: when the transfer then breaks off, download() must already
  // see the request, or it would report an interruption instead of a pause.
  stop_requested_ = true;
  std::lock_guard lock(mutex_);
  if (session_) session_->close();  // only flags the session; the thread ends after its buffer
}

UpdateProgress ProgramUpdate::progress() const {
  std::lock_guard lock(mutex_);
  UpdateProgress p = progress_;
  // progress_.running is set at the start and not cleared at the end, so the live flag replaces it
  // in the copy.
  p.running = running_;
  return p;
}

// Each call shows the speed measured by the call before, then measures anew. If current goes from
// 1048576 to 3145728 between two calls a second apart, speed_kb_ becomes 2097152 / 1024 = 2048,
// shown next time as "2.00/MB". Calls at another pace would distort the figure, since no clock is
// read.
std::string ProgramUpdate::progress_text() {
  std::lock_guard lock(mutex_);
  const std::string text = progress_display(progress_.total, progress_.current, progress_.remaining, speed_kb_);
  if (last_current_ >= 0) speed_kb_ = (progress_.current - last_current_) / 1024;
  last_current_ = progress_.current;
  return text;
}

void ProgramUpdate::on_progress(UpdateMode mode, std::int64_t total, std::int64_t current, std::int64_t remaining) {
  int percent = 0;
  bool write = false;
  {
    std::lock_guard lock(mutex_);
    percent = total > 0 ? static_cast<int>(static_cast<double>(current) / static_cast<double>(total) * 100.0) : 0;
    progress_.total = total;
    progress_.current = current;
    progress_.remaining = remaining;
    progress_.percent = percent;
    // Config.ini is rewritten when the percentage moves, not on every read.
    write = percent != last_written_percent_;
    last_written_percent_ = percent;
  }
  // The ini writes below happen outside the lock, so file access does not hold up callers asking
  // for progress.
  if (!write) return;
  if (mode == UpdateMode::Program) {
    ini_.write("已下载", std::to_string(current), kSection);
    ini_.write("进度", std::to_string(percent), kSection);
  } else {
    // The robot's download fills only the first 20 points of its install progress: half the file
    // is written as "10.00".
    const double share = total > 0 ? static_cast<double>(current) / static_cast<double>(total) * 20.0 : 0.0;
    ini_.write("安装进度", two_decimals(share), kRobotSection);
  }
}

std::string ProgramUpdate::download(UpdateMode mode, const UpdateTarget& t) {
  // The session can be used without the lock because start() does not replace it while running_ is
  // true.
  DownloadSession& session = *session_;
  const fs::path file = t.directory / utf8_path(t.file_name);
  const std::int64_t existing = file_size_or_zero(file);
  // A file that already has the full size is not fetched again; finish() still checks its hash.
  if (t.total > 0 && existing == t.total) {
    on_progress(mode, t.total, t.total, 0);
    return {};
  }
  auto open = [&](bool with_range) {
    if (!session.open(t.url, "GET")) return false;
    session.add_default_headers();
    if (with_range) session.set_header("Range", "bytes=" + std::to_string(existing) + "-");
    return session.send();
  };
  if (!open(existing > 0)) return "无法连接下载地址";
  const std::string range = header_value(session.response_headers(), "Content-Range");
  const auto slash = range.find('/');
  const std::int64_t total = slash == std::string::npos ? 0 : to_int64(range.substr(slash + 1));
  // No range answer, or nothing left to fetch: the whole file again.
  if (existing > 0 && total - existing <= 0 && !open(false)) return "无法连接下载地址";
  const bool complete = session.download_to_file(t.directory.string(), t.file_name, 16,
                                                 [this, mode](std::int64_t a, std::int64_t b, std::int64_t c) {
                                                   on_progress(mode, a, b, c);
                                                 });
  // A stop wins even if the last buffer completed the file. The message is not empty, so run()
  // skips the installation.
  if (stop_requested_) return kWaiting;
  if (!complete) return "下载中断，再次开始更新可继续下载";
  return {};
}

std::string ProgramUpdate::finish(UpdateMode mode, const UpdateTarget& t, bool& installed) {
  const fs::path file = t.directory / utf8_path(t.file_name);
  std::error_code ec;
  // Nothing runs or replaces anything unless it is the file the page published.
  if (t.sha256.empty()) return "版本页面未公布校验值，未安装";
  // An unreadable file hashes to an empty string and so fails here too. The comparison is exact,
  // so the published value must be lower-case hex.
  if (file_sha256(file) != t.sha256) {
    // A wrong file of the right size would pass the size test in download() at every later start,
    // so it has to go.
    fs::remove(file, ec);
    return "下载的文件校验失败，已删除，程序未替换";
  }
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                  ec);
  if (mode == UpdateMode::Robot) {
    installed = setup_.start_robot && setup_.start_robot(file);
    return installed ? "机器人助手已安装并启动" : "机器人助手已下载，但无法启动";
  }
  if (!setup_.install_program) return "无法替换程序";
  // install_program comes back only when it failed, so installed stays false on this path.
  return "替换程序失败：" + setup_.install_program(file);
}

void ProgramUpdate::run(UpdateMode mode, UpdateTarget target, std::function<void(bool, const std::string&)> done) {
  std::string message = download(mode, target);
  bool installed = false;
  if (message.empty()) {
    {
      std::lock_guard lock(mutex_);
      // When the total was unknown, on_progress() kept the percentage at 0; a finished download is
      // set to 100 here.
      progress_.percent = 100;
    }
    message = finish(mode, target, installed);
  }
  log_info("更新：" + message);
  {
    std::lock_guard lock(mutex_);
    // The message and the end of the run are published under one lock, so progress() cannot show a
    // finished run without its outcome.
    progress_.state = message;
    running_ = false;
  }
  // Called without mutex_, which progress() and target() lock themselves.
  if (done) done(installed, message);
}

}  // namespace orvane
