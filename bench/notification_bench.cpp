// Payment notifications per second: an Epay site tells the shop, over 32
// connections at once, that distinct orders were paid; each notification is
// verified and completes its order with a key.
#include <curl/curl.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_database.h"
#include "payments/gateway_sign.h"
#include "util/digest.h"
#include "util/json.h"

namespace {

using orvane::GatewayFields;
using orvane::Json;

constexpr int kSenders = 32;
constexpr int kSeconds = 10;
constexpr int kOrders = 200000;
constexpr const char* kPid = "1001";
constexpr const char* kMerchantKey = "bench-merchant-key";

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The secret the shop makes order tags with (derived from its master secret),
// from its WebConf: the file, or the database row when the shop is on PostgreSQL.
std::string tag_secret(orvane::Connection& db, const std::filesystem::path& web_conf) {
  std::string content;
  if (db.kind() == orvane::DatabaseKind::Postgres) {
    auto row = db.first_row("SELECT content FROM setting_document WHERE name='WebConf'");
    if (row && (*row)["content"].is_string()) content = (*row)["content"].get<std::string>();
  } else {
    std::ifstream in(web_conf, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    content = text.str();
  }
  if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);
  Json settings = Json::parse(content, nullptr, false);
  const std::string master = settings.is_object() ? settings.value("secret_master", std::string()) : std::string();
  return master.empty() ? std::string() : orvane::hmac_sha256_hex(master, "order-tag");
}

// The 24-character order number of bench order i.
std::string order_number(int i) {
  std::string letters(11, 'A');
  for (int k = 10, n = i; k >= 0; --k, n /= 26) letters[k] = static_cast<char>('A' + n % 26);
  return "1700000000000" + letters;
}

// The signed notification of order i, as the query of a GET.
std::string notification_query(CURL* curl, int i, const std::string& key) {
  const std::string number = order_number(i);
  GatewayFields fields{{"pid", kPid},
                       {"trade_no", "BENCH" + std::to_string(i)},
                       {"out_trade_no", orvane::order_tag(number, key)},
                       {"type", "alipay"},
                       {"name", "bench goods"},
                       {"money", "1"},
                       {"trade_status", "TRADE_SUCCESS"},
                       {"param", number}};
  fields["sign"] = orvane::md5_hex(orvane::canonical_fields(fields, {"sign", "sign_type"}) + kMerchantKey);
  fields["sign_type"] = "MD5";
  std::string query;
  for (const auto& [name, value] : fields) {
    char* escaped = curl_easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
    query += (query.empty() ? "" : "&") + name + "=" + escaped;
    curl_free(escaped);
  }
  return query;
}

}  // namespace

int run_notification_bench(int port, const std::string& data_dir) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::filesystem::path folder = std::filesystem::path(data_dir) / "数据";
  auto conn = open_shop_database(data_dir);
  const std::string key = conn ? tag_secret(*conn, folder / "WebConf.json") : std::string();
  if (key.empty()) {
    std::fprintf(stderr, "notification bench: no shop settings or database in %s\n", folder.c_str());
    return 1;
  }
  auto& db = *conn;
  const char* bench = "notification bench";
  const std::string n = std::to_string(kOrders);
  bool ready =
      bench_exec(db, bench, "INSERT INTO pay_e_app (name, images, pid, keys, type, url, open) VALUES ('bench epay', '', '" +
                   std::string(kPid) + "', '" + kMerchantKey + "', 'alipay', 'http://127.0.0.1:9', 1)") &&
      bench_exec(db, bench, "INSERT INTO goods (sort, name, price, price_agency, price_cost, stock, sales, describe, image, type, "
               "hide, api_url, api_type, api_data, api_parameter, g_order, news, sold_out, min, max, time, keys) "
               "VALUES (1, 'notification bench', 100, 0, 0, 0, 0, '', '', 1, '', '', '', '', '', 0, '', 0, 1, 10, 0, '')") &&
      bench_exec(db, bench, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + n +
                   ") INSERT INTO keys (goods_id, keys, time) SELECT (SELECT MAX(id) FROM goods), 'NOTIFY-KEY-' || i, 0 "
                   "FROM n");
  const std::int64_t goods = bench_scalar(db, "SELECT MAX(id) FROM goods");
  const std::int64_t pay_type = 20000 + bench_scalar(db, "SELECT MAX(id) FROM pay_e_app");
  const std::string now = std::to_string(std::time(nullptr));
  // Orders awaiting payment, 500 to a statement (the numbers are plain
  // letters and digits).
  ready = ready && db.begin_immediate();
  for (int first = 0; ready && first < kOrders; first += 500) {
    std::string sql =
        "INSERT INTO orders (order_id, status, user_id, goods_id, goods_name, nub, money, info, time_new, time_out, "
        "time_pay, type, pay_type, pay_name, keys, remarks) VALUES ";
    for (int i = first; i < std::min(first + 500, kOrders); ++i)
      sql += (i == first ? "('" : ", ('") + order_number(i) + "', 2, 0, " + std::to_string(goods) +
             ", 'notification bench', 1, 100, 'bench@mail.test', " + now + ", " + now + " + 3600, 0, 1, " +
             std::to_string(pay_type) + ", 'bench epay', '', '')";
    ready = bench_exec(db, bench, sql);
  }
  ready = ready && db.commit();
  if (ready) bench_analyze(db);
  conn.reset();
  if (!ready) return 1;

  std::atomic<bool> stop{false};
  std::atomic<int> next{0};
  std::atomic<long> settled{0}, refused{0};
  std::vector<std::thread> senders;
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api/order/Eres?";
  const auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      CURL* curl = curl_easy_init();
      std::string reply;
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
      while (!stop.load()) {
        const int i = next++;
        if (i >= kOrders) break;
        const std::string url = base + notification_query(curl, i, key);
        reply.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (curl_easy_perform(curl) == CURLE_OK && reply == "success") ++settled;
        else ++refused;
      }
      curl_easy_cleanup(curl);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  stop = true;
  for (auto& sender : senders) sender.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-34s %12.0f notifications/s   (%ld in %.1f s, %d senders, %ld refused)\n",
              "signed Epay notification + keys", settled.load() / seconds, settled.load(), seconds, kSenders,
              refused.load());
  return 0;
}
