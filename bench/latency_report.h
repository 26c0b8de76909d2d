#pragma once
// One wrk-like line for a run of timed requests, shared by the load benches.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace orvane::bench {

// Latency figures in the units wrk prints.
inline std::string duration_text(double seconds) {
  char text[32];
  if (seconds < 1e-3) std::snprintf(text, sizeof text, "%.2fus", seconds * 1e6);
  else if (seconds < 1.0) std::snprintf(text, sizeof text, "%.2fms", seconds * 1e3);
  else std::snprintf(text, sizeof text, "%.2fs", seconds);
  return text;
}

// Sorts the latencies (seconds each) and prints rate, p50 and p99.
inline void print_latency_line(const std::string& name, std::vector<double>& latencies, double run_seconds,
                               long failed) {
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * static_cast<double>(latencies.size())))];
  };
  const double rate = static_cast<double>(latencies.size()) / run_seconds;
  std::printf("%-34s %12.2f req/s   p50 %-9s p99 %-9s (%ld failed)\n", name.c_str(), rate,
              duration_text(percentile(0.50)).c_str(), duration_text(percentile(0.99)).c_str(), failed);
  std::fflush(stdout);
}

}  // namespace orvane::bench
