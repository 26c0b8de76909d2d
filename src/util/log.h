#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

namespace orvane {

// The server log and the error log: daily files in 日志, kept for the
// configured number of days; every line also goes to the console.
void init_logs(const std::filesystem::path& log_dir, int keep_days);
// The files the log keeps open for writing now (today's server and error
// logs); empty before init_logs.
std::vector<std::filesystem::path> open_log_files();
void log_info(std::string_view message);
void log_error(std::string_view message);
// The DEBUG request log: DEBUG.txt beside the server log, appended only while
// DEBUG logging is on; blocks arrive with their secrets masked.
void append_debug_log(std::string_view block);
// Headless stand-in for a desktop message box.
void log_message_box(std::string_view title, std::string_view text);

}  // namespace orvane
