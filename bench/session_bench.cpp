// Sign-ups and logins next to other traffic: a flood of sign-ups from many
// client addresses (named to the shop as its own proxy would), and the p99 of
// authenticated requests, quiet and during a burst of logins.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "latency_report.h"
#include "util/json.h"

namespace {

using orvane::bench::print_latency_line;

using orvane::Json;
using Clock = std::chrono::steady_clock;

constexpr int kSignUpThreads = 16;
constexpr int kLoginThreads = 8;
constexpr int kReaders = 8;
constexpr auto kReadRun = std::chrono::seconds(5);

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One POST of JSON; the HTTP status (0 when the call failed) and the body.
long post(CURL* curl, const std::string& url, const Json& params, const std::vector<std::string>& extra,
          std::string& reply) {
  const std::string body = params.dump();
  reply.clear();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  for (const auto& header : extra) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  long status = 0;
  if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
    status = 0;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return status;
}

// kReaders keep-alive clients posting to url with the token for kReadRun; a wrk-like line.
void measure(const std::string& name, const std::string& url, const std::string& token) {
  std::mutex mutex;
  std::vector<double> latencies;
  long failed = 0;
  const auto end = Clock::now() + kReadRun;
  std::vector<std::thread> clients;
  for (int i = 0; i < kReaders; ++i) {
    clients.emplace_back([&] {
      CURL* curl = curl_easy_init();
      std::string reply;
      std::vector<double> mine;
      long my_failures = 0;
      while (Clock::now() < end) {
        const auto start = Clock::now();
        const long status = post(curl, url, Json::object(), {"token: " + token}, reply);
        if (status != 200 || Json::parse(reply, nullptr, false).value("code", -1) != 0) ++my_failures;
        mine.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
      curl_easy_cleanup(curl);
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
      failed += my_failures;
    });
  }
  for (auto& client : clients) client.join();
  print_latency_line(name, latencies, std::chrono::duration<double>(kReadRun).count(), failed);
}

std::string log_in(const std::string& base, const std::string& user, const std::string& password) {
  CURL* curl = curl_easy_init();
  std::string reply;
  post(curl, base + "/api/user/login", {{"user", user}, {"password", password}}, {}, reply);
  curl_easy_cleanup(curl);
  const Json parsed = Json::parse(reply, nullptr, false);
  return parsed.is_object() && parsed.contains("data") ? parsed["data"].value("token", std::string()) : std::string();
}

}  // namespace

// Sign-ups from ever new client addresses for `seconds`, as many as the shop
// takes; prints "ready" once they run, then what they got.
int run_sign_up_flood(int port, int seconds) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/user/register";
  std::atomic<bool> stop{false};
  std::atomic<long> created{0}, busy{0}, other{0}, counter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kSignUpThreads; ++t) {
    threads.emplace_back([&] {
      CURL* curl = curl_easy_init();
      std::string reply;
      while (!stop.load()) {
        const long n = counter++;
        const std::string address = "10." + std::to_string(n / 62500 % 250) + "." + std::to_string(n / 250 % 250) +
                                    "." + std::to_string(n % 250 + 1);
        const long status = post(curl, url,
                                 {{"user", "flood" + std::to_string(1000000 + n)}, {"password", "secret1"},
                                  {"qq", "10001"}},
                                 {"X-Real-IP: " + address}, reply);
        if (status == 503) ++busy;
        else if (status == 200 && Json::parse(reply, nullptr, false).value("code", -1) == 0) ++created;
        else ++other;
      }
      curl_easy_cleanup(curl);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("ready\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& thread : threads) thread.join();
  std::printf("sign-up flood: %ld accounts made, %ld refused busy (503), %ld other answers in %d s\n",
              created.load(), busy.load(), other.load(), seconds);
  return 0;
}

// The p99 of an authenticated request (/api/user/info), quiet and while
// kLoginThreads log in again and again to another account (each login writes
// Session.json; the reader's own account keeps its session, as ten per user are kept).
int run_login_burst(int port) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  for (const char* user : {"burstuser1", "burstuser2"}) {
    CURL* curl = curl_easy_init();
    std::string reply;
    post(curl, base + "/api/user/register", {{"user", user}, {"password", "secret1"}, {"qq", "10001"}}, {}, reply);
    curl_easy_cleanup(curl);
  }
  const std::string token = log_in(base, "burstuser1", "secret1");
  if (token.empty()) {
    std::fprintf(stderr, "login burst: cannot log in\n");
    return 1;
  }
  measure("/api/user/info, quiet", base + "/api/user/info", token);
  std::atomic<bool> stop{false};
  std::atomic<long> logins{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < kLoginThreads; ++i) {
    burst.emplace_back([&] {
      while (!stop.load())
        if (!log_in(base, "burstuser2", "secret1").empty()) ++logins;
    });
  }
  measure("/api/user/info, login burst", base + "/api/user/info", token);
  stop = true;
  for (auto& thread : burst) thread.join();
  std::printf("login burst: %ld logins in %lld s\n", logins.load(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kReadRun).count()));
  return 0;
}
