// Purchases per second: buyers order one key and pay from their balance,
// each on its own keep-alive connection, against the running shop.
#include <curl/curl.h>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_database.h"
#include "util/json.h"

namespace {

using orvane::Json;

constexpr int kBuyers = 32;
constexpr int kKeys = 400000;

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One buyer's connection.
class Client {
 public:
  explicit Client(int port) : base_("http://127.0.0.1:" + std::to_string(port)), curl_(curl_easy_init()) {}
  ~Client() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  void set_token(const std::string& token) {
    curl_slist_free_all(headers_);
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    if (!token.empty()) headers_ = curl_slist_append(headers_, ("token: " + token).c_str());
  }
  Json post(const std::string& path, const Json& params) {
    std::string body = params.dump(), reply;
    if (headers_ == nullptr) set_token({});
    curl_easy_setopt(curl_, CURLOPT_URL, (base_ + path).c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
    if (curl_easy_perform(curl_) != CURLE_OK) return Json();
    return Json::parse(reply, nullptr, false);
  }

 private:
  std::string base_;
  CURL* curl_;
  curl_slist* headers_ = nullptr;
};

}  // namespace

int run_purchase_bench(int port, const std::string& data_dir, int run_seconds) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto conn = open_shop_database(data_dir);
  if (!conn) return 1;
  auto& db = *conn;
  const char* bench = "purchase bench";
  const bool ready =
      bench_exec(db, bench, "INSERT INTO goods (sort, name, price, price_agency, price_cost, stock, sales, describe, image, type, "
               "hide, api_url, api_type, api_data, api_parameter, g_order, news, sold_out, min, max, time, keys) "
               "VALUES (1, 'purchase bench', 100, 0, 0, " + std::to_string(kKeys) +
                   ", 0, '', '', 1, '', '', '', '', '', 0, '', 0, 1, 10, 0, '')") &&
      bench_exec(db, bench, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kKeys) +
                   ") INSERT INTO keys (goods_id, keys, time) SELECT (SELECT MAX(id) FROM goods), "
                   "'BENCH-KEY-' || i, 0 FROM n");
  const std::int64_t goods = bench_scalar(db, "SELECT MAX(id) FROM goods");
  if (!ready || goods <= 0) return 1;

  // Buyers: registered and logged in over HTTP, funded directly.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kBuyers; ++i) {
    auto client = std::make_unique<Client>(port);
    const std::string name = "benchbuyer" + std::to_string(i);
    client->post("/api/user/register", {{"user", name}, {"password", "secret1"}, {"qq", "10001"}});
    Json login = client->post("/api/user/login", {{"user", name}, {"password", "secret1"}});
    const std::string token = login.is_object() && login["data"].is_object()
                                  ? login["data"].value("token", std::string())
                                  : std::string();
    if (token.empty()) {
      std::fprintf(stderr, "purchase bench: login of %s failed\n", name.c_str());
      return 1;
    }
    client->set_token(token);
    if (!bench_exec(db, bench, "UPDATE user SET money=1000000000 WHERE name=?", {name})) return 1;
    clients.push_back(std::move(client));
  }
  bench_analyze(db);
  conn.reset();

  std::atomic<bool> stop{false};
  std::atomic<long> purchases{0}, failures{0};
  // Failures per second of the run, to see a gap (an instance behind the
  // proxy killed and started again) as it happened.
  std::vector<std::atomic<long>> failed_by_second(static_cast<std::size_t>(run_seconds) + 2);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  std::printf("ready\n");
  std::fflush(stdout);
  for (auto& client : clients) {
    threads.emplace_back([&, c = client.get()] {
      while (!stop.load()) {
        Json created = c->post("/api/goods/buy", {{"goods_id", goods}, {"nub", 1}});
        const Json* data = created.is_object() && created.contains("data") ? &created["data"] : nullptr;
        const std::string number =
            data != nullptr && data->is_object() ? data->value("order_id", std::string()) : std::string();
        Json paid = number.empty() ? Json() : c->post("/api/order/pay", {{"order_id", number}, {"type", 1}});
        if (paid.is_object() && paid.value("code", -1) == 0) ++purchases;
        else {
          ++failures;
          const auto second = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
          ++failed_by_second[std::min<std::size_t>(static_cast<std::size_t>(second.count()), failed_by_second.size() - 1)];
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(run_seconds));
  stop = true;
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-34s %12.0f purchases/s   (%ld in %.1f s, %d buyers, %ld failed)\n",
              "order + balance payment + keys", purchases.load() / seconds, purchases.load(), seconds, kBuyers,
              failures.load());
  if (failures.load() > 0) {
    std::printf("failed per second:");
    for (const auto& count : failed_by_second) std::printf(" %ld", count.load());
    std::printf("\n");
  }
  return 0;
}
