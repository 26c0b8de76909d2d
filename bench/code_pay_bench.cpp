// Code-pay records created per second: 32 administrator's callers ask
// /api/Kelpay/new for records on one channel, each given an amount no pending
// record of that channel holds, while a heartbeat keeps the phone online.
// kelpay_max 1000 lets one price take 1000 amounts (upward from the price
// only): every 950 records the price moves up by 2000 cents, so the probes
// stay long but never run dry.
#include <curl/curl.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "util/json.h"

namespace {

using orvane::Json;

constexpr int kCallers = 32;
constexpr int kPerPrice = 950;  // below the 1000 amounts one price can take
constexpr int kRecords = 20 * kPerPrice;
constexpr std::int64_t kPrice = 100000;

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// POSTs a JSON body; the reply parsed (null when not JSON).
Json post_json(CURL* curl, const std::string& url, const Json& body, const std::string& token) {
  std::string reply;
  const std::string text = body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!token.empty()) headers = curl_slist_append(headers, ("token: " + token).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_slist_free_all(headers);
  return ok ? Json::parse(reply, nullptr, false) : Json();
}

}  // namespace

int run_code_pay_bench(int port, const std::string& data_dir) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  sqlite3* db = nullptr;
  const std::string file = (std::filesystem::path(data_dir) / "数据" / "data.db").string();
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "UPDATE pay_app SET open=1 WHERE id=2", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "code-pay bench: cannot open the channel\n");
    sqlite3_close(db);
    return 1;
  }
  sqlite3_close(db);

  CURL* curl = curl_easy_init();
  const Json login = post_json(curl, base + "/api/user/login",
                               {{"user", "owner519"}, {"password", "owner519"}, {"type", "admin"}}, "");
  const std::string token = login.is_object() && login["data"].is_object() ? login["data"].value("token", "") : "";
  if (token.empty()) {
    std::fprintf(stderr, "code-pay bench: administrator login failed\n");
    curl_easy_cleanup(curl);
    return 1;
  }

  // The heartbeat counts only with the phone's bind key.
  const Json bind = post_json(curl, base + "/api/Kelpay/getcode", Json::object(), token);
  const std::string bind_key = bind.is_object() && bind["data"].is_object() ? bind["data"].value("key", "") : "";
  std::atomic<bool> stop{false};
  std::thread heartbeat([&] {
    CURL* beat = curl_easy_init();
    while (!stop.load()) {
      post_json(beat, base + "/api/Kelpay/bind", Json{{"key", bind_key}}, "");
      for (int i = 0; i < 20 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    curl_easy_cleanup(beat);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  std::atomic<int> next{0};
  std::atomic<long> made{0}, refused{0};
  std::vector<std::thread> callers;
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      CURL* caller = curl_easy_init();
      for (int i = next++; i < kRecords; i = next++) {
        const Json params{{"type", "com.tencent.mm"},
                          {"money", kPrice + (i / kPerPrice) * 2000},
                          {"call_back_url", "http://127.0.0.1:9/"},
                          {"call_back_info", "{\"bench\":1}"}};
        const Json reply = post_json(caller, base + "/api/Kelpay/new", params, token);
        if (reply.is_object() && reply.value("code", -1) == 0) ++made;
        else ++refused;
      }
      curl_easy_cleanup(caller);
    });
  }
  for (auto& caller : callers) caller.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  heartbeat.join();
  curl_easy_cleanup(curl);
  std::printf("%-34s %12.0f records/s   (%ld in %.1f s, %d callers, one channel, %ld refused)\n",
              "code-pay records (/api/Kelpay/new)", made.load() / seconds, made.load(), seconds, kCallers,
              refused.load());
  return 0;
}
