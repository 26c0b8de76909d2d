/*
 * Reads the system clock, either as Unix time or as local calendar time that can be formatted as
 * text.
 */
#include "util/clock.h"

#include <chrono>
#include <ctime>

namespace orvane {

std::int64_t current_time() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string unix_time_text(bool seconds_only) {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  if (seconds_only) return std::to_string(duration_cast<seconds>(since_epoch).count());
  return std::to_string(duration_cast<milliseconds>(since_epoch).count());
}

std::string today_key() { return format_local(local_now(), "%Y%m%d"); }

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  // The two platform calls take their arguments in opposite order; both fill the caller's struct,
  // avoiding the static buffer that std::localtime shares between threads.
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

std::string format_local(const std::tm& local, const char* pattern) {
  char buffer[64];
  std::strftime(buffer, sizeof(buffer), pattern, &local);
  return buffer;
}

}  // namespace orvane
