#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace orvane {

// "Now" for handlers and jobs: unix seconds of the system clock.
std::int64_t current_time();
// Decimal unix time: 10 digits of seconds, or 13 of milliseconds.
std::string unix_time_text(bool seconds_only);
// Local date as "yyyyMMdd" (visit counters, statistics).
std::string today_key();
// The local wall clock, and a strftime pattern applied to such a time.
std::tm local_now();
std::string format_local(const std::tm& local, const char* pattern);

}  // namespace orvane
