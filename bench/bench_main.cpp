// Benchmarks against a running shop: --port P --data DIR [--mode M] [--seconds S].
//   purchase       concurrent buyers ordering and paying for S seconds (the default; 10)
//   attack         slowloris connections and bad logins for S seconds
//   slow-handlers  a static file's latency while route handlers sleep
//   notify         signed payment notifications of distinct orders
//   paycodes       code-pay records created at one price on one channel
//   qr             QR encodings per second, ours and libqrencode's (no shop needed)
//   signup-flood   sign-ups from ever new client addresses for S seconds
//   login-burst    p99 of an authenticated request, quiet and during a burst of logins
#include <cstdlib>
#include <iostream>
#include <string>

// Concurrent buyers ordering and paying from their balance (purchase_bench.cpp).
int run_purchase_bench(int port, const std::string& data_dir, int seconds);
// The server under slow work (slow_work_bench.cpp).
int run_attack(int port, int seconds);
int run_slow_handler_bench(const std::string& data_dir);
// Payment notifications per second (notification_bench.cpp).
int run_notification_bench(int port, const std::string& data_dir);
// Code-pay records per second (code_pay_bench.cpp).
int run_code_pay_bench(int port, const std::string& data_dir);
// QR encoding rates (qr_bench.cpp).
int run_qr_bench(int seconds);
// Sign-ups and logins next to other traffic (session_bench.cpp).
int run_sign_up_flood(int port, int seconds);
int run_login_burst(int port);

int main(int argc, char** argv) {
  int port = 0;
  int seconds = 0;  // the mode's own length when not given
  std::string data_dir;
  std::string mode = "purchase";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--port") port = std::atoi(argv[i + 1]);
    else if (name == "--data") data_dir = argv[i + 1];
    else if (name == "--mode") mode = argv[i + 1];
    else if (name == "--seconds") seconds = std::atoi(argv[i + 1]);
  }
  if (mode == "qr") return run_qr_bench(seconds > 0 ? seconds : 12);
  if (port <= 0 || data_dir.empty() || seconds < 0) {
    std::cerr << "usage: orvane_bench --port P --data DIR [--mode purchase|attack|slow-handlers|notify|paycodes|qr|signup-flood|login-burst] [--seconds S]"
              << std::endl;
    return 2;
  }
  if (mode == "attack") return run_attack(port, seconds > 0 ? seconds : 12);
  if (mode == "signup-flood") return run_sign_up_flood(port, seconds > 0 ? seconds : 12);
  if (mode == "login-burst") return run_login_burst(port);
  if (mode == "slow-handlers") return run_slow_handler_bench(data_dir);
  if (mode == "notify") return run_notification_bench(port, data_dir);
  if (mode == "paycodes") return run_code_pay_bench(port, data_dir);
  return run_purchase_bench(port, data_dir, seconds > 0 ? seconds : 10);
}
