/*
 * Keeps a cached Unix time in seconds, which stands still between calls of refresh_current_time(),
 * while the text and calendar helpers read the system clock on each call. A day from today_key()
 * can therefore be ahead of current_time() around midnight.
 */
#include "storage/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace orvane {
namespace {

std::atomic<std::int64_t> g_current_time{0};

std::int64_t system_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::int64_t current_time() {
  std::int64_t now = g_current_time.load(std::memory_order_relaxed);
  if (now != 0) return now;
  // First read before the first tick: start from the real clock.
  std::int64_t expected = 0;
  now = system_seconds();
  // If a refresh or another reader stored a time first, the exchange fails and loads that time
  // into expected, so both callers return the same value.
  if (!g_current_time.compare_exchange_strong(expected, now, std::memory_order_relaxed)) return expected;
  return now;
}

void refresh_current_time() { g_current_time.store(system_seconds(), std::memory_order_relaxed); }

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
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

// The formatted text must fit in 63 bytes plus the terminator; beyond that strftime leaves the
// buffer's contents unspecified.
std::string format_local(const std::tm& local, const char* pattern) {
  char buffer[64];
  std::strftime(buffer, sizeof(buffer), pattern, &local);
  return buffer;
}

}  // namespace orvane
