#include "util/log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace orvane {
namespace {

constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";

std::shared_ptr<spdlog::sinks::sink> console_sink() {
  static auto sink = [] {
    auto s = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    s->set_pattern(kPattern);
    return s;
  }();
  return sink;
}

std::shared_ptr<spdlog::logger> make_logger(std::vector<spdlog::sink_ptr> sinks) {
  auto logger = std::make_shared<spdlog::logger>("orvane", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::info);
  // Few lines, and the last ones before a crash are the ones that matter.
  logger->flush_on(spdlog::level::info);
  return logger;
}

std::mutex g_logger_mutex;
std::shared_ptr<spdlog::logger> g_logger;
std::filesystem::path g_log_dir;  // empty until init_logs
std::vector<std::shared_ptr<spdlog::sinks::daily_file_sink_mt>> g_file_sinks;

std::mutex g_debug_mutex;

std::shared_ptr<spdlog::logger> current_logger() {
  std::lock_guard lock(g_logger_mutex);
  if (!g_logger) g_logger = make_logger({console_sink()});
  return g_logger;
}

void write(spdlog::level::level_enum level, std::string_view message) {
  current_logger()->log(level, spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace

void init_logs(const std::filesystem::path& log_dir, int keep_days) {
  const auto max_files = static_cast<std::uint16_t>(keep_days <= 0 ? 0 : std::min(keep_days, 65535));
  std::vector<spdlog::sink_ptr> sinks{console_sink()};
  std::vector<std::shared_ptr<spdlog::sinks::daily_file_sink_mt>> file_sinks;
  std::string failure;
  try {
    std::error_code ec;
    std::filesystem::create_directories(log_dir, ec);
    auto server = std::make_shared<spdlog::sinks::daily_file_sink_mt>((log_dir / "server.log").string(), 0, 0,
                                                                      false, max_files);
    server->set_level(spdlog::level::info);
    server->set_pattern(kPattern);
    auto errors = std::make_shared<spdlog::sinks::daily_file_sink_mt>((log_dir / "error.log").string(), 0, 0,
                                                                      false, max_files);
    errors->set_level(spdlog::level::err);
    errors->set_pattern(kPattern);
    sinks.push_back(server);
    sinks.push_back(errors);
    file_sinks = {server, errors};
  } catch (const std::exception& e) {
    sinks.resize(1);
    file_sinks.clear();
    failure = e.what();
  }
  {
    std::lock_guard lock(g_logger_mutex);
    g_logger = make_logger(std::move(sinks));
    g_log_dir = log_dir;
    g_file_sinks = std::move(file_sinks);
  }
  if (!failure.empty()) log_error("log files cannot be opened: " + failure);
}

std::vector<std::filesystem::path> open_log_files() {
  std::vector<std::shared_ptr<spdlog::sinks::daily_file_sink_mt>> file_sinks;
  {
    std::lock_guard lock(g_logger_mutex);
    file_sinks = g_file_sinks;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& sink : file_sinks) files.emplace_back(sink->filename());
  return files;
}

void log_info(std::string_view message) { write(spdlog::level::info, message); }

void log_error(std::string_view message) { write(spdlog::level::err, message); }

void append_debug_log(std::string_view block) {
  std::filesystem::path dir;
  {
    std::lock_guard lock(g_logger_mutex);
    dir = g_log_dir;
  }
  if (dir.empty()) return;
  std::lock_guard lock(g_debug_mutex);
  std::ofstream out(dir / "DEBUG.txt", std::ios::binary | std::ios::app);
  out << block;
}

void log_message_box(std::string_view title, std::string_view text) {
  std::string line = "[消息] ";
  if (!title.empty()) {
    line += title;
    line += ": ";
  }
  line += text;
  log_info(line);
}

}  // namespace orvane
