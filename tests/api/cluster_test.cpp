// Two instances of the shop on one PostgreSQL database behind nginx, one of
// them killed and restarted while buyers keep buying through the proxy.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "api_test_support.h"
#include "fake_epay.h"
#include "payment_test_support.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr int kBuyers = 32;
constexpr int kKeys = 30000;
// Purchases stop short of the stock (up to 3 keys each), leaving the final round its keys.
constexpr long kMaxPurchases = kKeys / 3 - 2 * kBuyers;
constexpr std::int64_t kPrice = 100;
constexpr std::int64_t kStartMoney = 100000000;
constexpr int kGatewayKeys = 300;
constexpr const char* kEpayPid = "2002";
constexpr const char* kEpayKey = "clusterEpayKey";

// nginx in the foreground on a folder of its own, balancing over the given
// ports; stopped with the object.
class Nginx {
 public:
  Nginx(const fs::path& dir, const std::vector<int>& upstream_ports) : dir_(dir), port_(free_port()) {
    std::string servers;
    for (int port : upstream_ports)
      servers += "    server 127.0.0.1:" + std::to_string(port) + " max_fails=1 fail_timeout=1s;\n";
    const std::string d = dir.string();
    fs::create_directories(dir / "temp");
    // Workers may run as another account when the test runs as root.
    fs::permissions(dir / "temp", fs::perms::all);
    write_file(dir / "nginx.conf",
               "worker_processes 1;\n"
               "daemon off;\n"
               "pid " + d + "/nginx.pid;\n"
               "error_log " + d + "/error.log;\n"
               "events { worker_connections 1024; }\n"
               "http {\n"
               "  access_log off;\n"
               "  client_body_temp_path " + d + "/temp/body;\n"
               "  proxy_temp_path " + d + "/temp/proxy;\n"
               "  fastcgi_temp_path " + d + "/temp/fastcgi;\n"
               "  uwsgi_temp_path " + d + "/temp/uwsgi;\n"
               "  scgi_temp_path " + d + "/temp/scgi;\n"
               "  upstream shop {\n" + servers + "    keepalive 32;\n  }\n"
               "  server {\n"
               "    listen 127.0.0.1:" + std::to_string(port_) + ";\n"
               "    location / {\n"
               "      proxy_pass http://shop;\n"
               "      proxy_http_version 1.1;\n"
               "      proxy_set_header Connection \"\";\n"
               "      proxy_set_header Host $host;\n"
               "      proxy_set_header X-Real-IP $remote_addr;\n"
               "      proxy_connect_timeout 2s;\n"
               "      proxy_next_upstream error timeout http_502 http_503;\n"
               "    }\n"
               "  }\n"
               "}\n");
    pid_ = fork();
    if (pid_ == 0) {
      int out = open((dir / "out.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      execl(kNginx, kNginx, "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }
  std::string log() const { return read_file(dir_ / "error.log") + read_file(dir_ / "out.log"); }

 private:
  fs::path dir_;
  int port_;
  pid_t pid_ = -1;
};

// One buyer's call through the proxy: null when nothing came back or the
// proxy answered instead of the shop.
Json call(const Shop& front, const std::string& path, const Json& params, const std::string& token) {
  const HttpReply reply = front.post(path, params, {"token: " + token});
  if (reply.status != 200) return Json();
  return reply.json();
}

// The path and query of an address, to send it to another host.
std::string path_of(const std::string& url) {
  std::smatch m;
  return std::regex_match(url, m, std::regex("^https?://[^/]+(/.*)$")) ? m[1].str() : std::string();
}

struct Tally {
  std::atomic<long> requests{0};
  std::atomic<long> paid{0};
  std::atomic<long> unanswered{0};  // no reply or the proxy's own error page
  std::atomic<long> refused{0};     // the shop answered with an error code
  std::atomic<long> failed_while_down{0};
  std::mutex mutex;
  std::map<std::string, std::string> refusals;  // message -> one example reply
};

TEST(Cluster, TwoInstancesBehindNginxKeepKeysAndLedgersWhileOneIsKilled) {
  if (!on_postgres()) GTEST_SKIP() << "several instances share a PostgreSQL database: runs in the pg: pass";
  if (access(kNginx, X_OK) != 0) GTEST_SKIP() << kNginx << " is missing (scripts/setup installs nginx)";
  curl_global_init(CURL_GLOBAL_DEFAULT);

  TempDir dir;
  Shop first(dir.path() / "A");
  set_config_item(first.data_dir(), "允许代理地址", "127.0.0.1");
  ASSERT_TRUE(first.start()) << first.output();
  auto second = second_instance(first, dir.path() / "B");
  ASSERT_TRUE(second->start()) << second->output();
  Nginx nginx(dir.path() / "nginx", {first.port(), second->port()});
  // The proxy, spoken to like a shop: its data folder is the first instance's.
  const Shop front(first.data_dir(), nginx.port());
  for (int i = 0; i < 100 && front.get("/favicon.ico").status != 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(front.get("/favicon.ico").status, 200) << nginx.log();
  const auto db = shop_db(first);

  // Goods and keys: the administrator imports them on the first instance.
  sql_exec(db,
           "INSERT INTO goods (sort, name, price, price_agency, price_cost, stock, sales, describe, image, type, hide, "
           "api_url, api_type, api_data, api_parameter, g_order, news, sold_out, min, max, time, keys) VALUES "
           "(1, 'cluster goods', " + std::to_string(kPrice) + ", 0, 0, 0, 0, '', '', 1, '', '', '', '', '', 0, '', 0, 1, "
           "10, 0, '')");
  const std::int64_t goods = sql_scalar(db, "SELECT id FROM goods WHERE name='cluster goods'");
  Json keys = Json::array();
  for (int i = 0; i < kKeys; ++i) keys.push_back("CLUSTER-" + std::to_string(100000 + i));
  const Json imported = first.api("/api/keys/add", {{"goods_id", goods}, {"list", keys}}, first.admin_token());
  ASSERT_EQ(imported.value("code", -1), 0) << imported.dump();
  ASSERT_EQ(sql_scalar(db, "SELECT stock FROM goods WHERE id=" + std::to_string(goods)), kKeys);

  // A token issued by one instance is honoured by the other only when the
  // sessions live in the database; the checks that need it say so.
  const Buyer probe = make_buyer(first, "clusterprobe", 0);
  ASSERT_FALSE(probe.token.empty());
  const bool shared_sessions = second->api("/api/user/info", {}, probe.token).value("code", -1) == 0;
  if (!shared_sessions) std::printf("[ NOTE ] sessions are kept per instance: buyer calls may be refused\n");

  // Buyers sign up and log in through the proxy, funded in the database.
  std::vector<Buyer> buyers(kBuyers);
  {
    std::vector<std::thread> pool;
    for (int i = 0; i < kBuyers; ++i)
      pool.emplace_back([&, i] { buyers[i] = make_buyer(front, "cluster" + std::to_string(1000 + i), kStartMoney); });
    for (auto& thread : pool) thread.join();
  }
  for (int i = 0; i < kBuyers; ++i) {
    ASSERT_GT(buyers[i].id, 0) << i;
    ASSERT_FALSE(buyers[i].token.empty()) << i;
  }

  // A gateway buyer pays one key at a time through an Epay channel; each
  // signed notification goes to both instances and through the proxy, as a
  // gateway retrying would send it.
  FakeEpay epay(kEpayPid, kEpayKey);
  const std::int64_t channel = insert_row(db, "pay_e_app", {{"name", "易支付"}, {"images", ""}, {"pid", kEpayPid},
                                                            {"keys", kEpayKey}, {"type", "alipay"},
                                                            {"url", epay.url() + "/"}, {"open", 1}});
  const std::int64_t gateway_goods = add_key_goods(db, 250, kGatewayKeys);
  const Buyer payer = make_buyer(front, "clusterpayer", 0);
  ASSERT_FALSE(payer.token.empty());
  std::map<std::string, Fields> notified;  // order number -> the proof sent for it
  std::set<std::string> acknowledged;       // ... and that some instance answered "success"
  auto notification = [&](const std::string& number) {
    const std::string path = path_of(epay.notify_url(number));
    return path + (path.find('?') == std::string::npos ? "?" : "&") + encode_form(notified[number]);
  };
  auto pay_through_gateway = [&](int n) {
    const std::string number = place_order(front, payer.token, gateway_goods);
    if (number.empty()) return;
    const Json paying = pay_order(front, payer.token, number, 20000 + channel);
    if (paying.value("code", -1) != 0 || !epay.open_payment_page(paying["data"].value("url", ""))) return;
    notified[number] = epay.signed_fields(number, "CLUSTER" + std::to_string(n));
    for (const Shop* shop : {&front, static_cast<const Shop*>(&first), static_cast<const Shop*>(second.get())})
      if (shop->get(notification(number)).body == "success") acknowledged.insert(number);
  };

  // Every buyer orders 1-3 keys and pays from the balance, over and over,
  // while the second instance is killed and started again.
  Tally tally;
  std::atomic<bool> down{false}, stop{false};
  std::map<std::string, bool> answered_paid;  // order number -> the buyer was told it is paid
  std::mutex answered_mutex;
  auto purchase = [&](int i, int round) {
    const int nub = 1 + (i + round) % 3;
    auto note = [&](const Json& reply, bool was_down) {
      ++tally.requests;
      if (reply.is_object() && reply.value("code", -1) == 0) return true;
      if (was_down || down) ++tally.failed_while_down;
      if (!reply.is_object()) {
        ++tally.unanswered;
      } else {
        ++tally.refused;
        std::lock_guard lock(tally.mutex);
        tally.refusals.emplace(reply.value("message", std::string()), reply.dump());
      }
      return false;
    };
    bool was_down = down;
    const Json created = call(front, "/api/goods/buy", {{"goods_id", goods}, {"nub", nub}}, buyers[i].token);
    if (!note(created, was_down)) return false;
    const std::string number = created["data"].is_object() ? created["data"].value("order_id", "") : "";
    was_down = down;
    const Json paid = call(front, "/api/order/pay", {{"order_id", number}, {"type", 1}}, buyers[i].token);
    const bool ok = note(paid, was_down);
    std::lock_guard lock(answered_mutex);
    answered_paid[number] = ok;
    if (ok) ++tally.paid;
    return ok;
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < kBuyers; ++i)
    pool.emplace_back([&, i] {
      for (int round = 0; !stop && tally.paid < kMaxPurchases; ++round) purchase(i, round);
    });
  std::thread gateway([&] {
    for (int n = 0; !stop && n < kGatewayKeys - 10; ++n) pay_through_gateway(n);
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long paid_before_kill = tally.paid;
  down = true;
  const int killed = second->signal_and_wait(SIGKILL);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const bool restarted = second->start();
  down = false;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (auto& thread : pool) thread.join();
  gateway.join();
  EXPECT_EQ(killed, 128 + SIGKILL);
  ASSERT_TRUE(restarted) << second->output();
  EXPECT_GT(paid_before_kill, 0) << "no purchase went through before the kill";
  EXPECT_GT(tally.paid.load(), paid_before_kill) << "no purchase went through after the kill";

  // After the restart every buyer buys once more through the proxy; with
  // shared sessions each of them must succeed on whichever instance.
  int final_round_paid = 0;
  for (int i = 0; i < kBuyers; ++i) final_round_paid += purchase(i, 0) ? 1 : 0;
  std::printf("[ FIGURE ] %ld requests, %ld purchases; %ld failed while an instance was down "
              "(%ld unanswered, %ld refused in all); final round %d/%d\n",
              tally.requests.load(), tally.paid.load(), tally.failed_while_down.load(), tally.unanswered.load(),
              tally.refused.load(), final_round_paid, kBuyers);
  for (const auto& [message, example] : tally.refusals) std::printf("[ REFUSED ] %s\n", example.c_str());
  RecordProperty("failed_while_down", static_cast<int>(tally.failed_while_down.load()));
  if (shared_sessions) {
    EXPECT_EQ(final_round_paid, kBuyers);
    EXPECT_TRUE(tally.refusals.empty()) << "the shop refused calls it should have served";
  }

  // The database after it all. Every paid order carries nub keys, in the order
  // and in its delivery record.
  const std::string g = std::to_string(goods);
  std::multiset<std::string> sold;
  std::int64_t paid_nub = 0;
  const Json orders = sql_rows(db, "SELECT order_id, status, nub, money, user_id, keys FROM orders WHERE goods_id=" + g);
  std::map<std::string, std::vector<Json>> records;  // order number -> its delivery records
  for (const Json& row : sql_rows(db, "SELECT order_id, keys FROM keys_order WHERE goods_id=" + g))
    records[row["order_id"].get<std::string>()].push_back(row);
  std::map<std::int64_t, std::int64_t> spent, paid_orders;  // user -> cents, count
  for (const Json& order : orders) {
    const std::string number = order["order_id"];
    const auto told = answered_paid.find(number);
    if (told != answered_paid.end() && told->second) {
      EXPECT_EQ(order["status"], 3) << number << " was answered paid";
    }
    if (order["status"] != 3) continue;
    const std::int64_t nub = order["nub"];
    paid_nub += nub;
    const std::int64_t user = order["user_id"].get<std::int64_t>();
    spent[user] += order["money"].get<std::int64_t>();
    ++paid_orders[user];
    const Json in_order = Json::parse(order["keys"].get<std::string>(), nullptr, false);
    ASSERT_TRUE(in_order.is_array()) << number;
    EXPECT_EQ(static_cast<std::int64_t>(in_order.size()), nub) << number;
    ASSERT_EQ(records[number].size(), 1u) << number;
    const Json delivered = Json::parse(records[number][0]["keys"].get<std::string>(), nullptr, false);
    ASSERT_TRUE(delivered.is_array()) << number;
    EXPECT_EQ(static_cast<std::int64_t>(delivered.size()), nub) << number;
    for (const Json& key : delivered) sold.insert(key.is_object() ? key.value("keys", "") : key.get<std::string>());
  }
  EXPECT_GT(paid_nub, 0);
  std::int64_t paid_count = 0;
  for (const auto& [user, count] : paid_orders) paid_count += count;
  EXPECT_EQ(static_cast<std::int64_t>(records.size()), paid_count) << "keys delivered to an order that is not paid";

  // No key sold twice, none both sold and in stock, none lost.
  std::set<std::string> distinct(sold.begin(), sold.end());
  EXPECT_EQ(distinct.size(), sold.size()) << "a key was sold twice";
  std::set<std::string> in_stock;
  for (const Json& row : sql_rows(db, "SELECT keys FROM keys WHERE goods_id=" + g))
    in_stock.insert(row["keys"].get<std::string>());
  for (const std::string& key : distinct) EXPECT_EQ(in_stock.count(key), 0u) << key << " sold and still in stock";
  EXPECT_EQ(static_cast<std::int64_t>(in_stock.size() + sold.size()), kKeys);
  EXPECT_EQ(sql_scalar(db, "SELECT stock FROM goods WHERE id=" + g), static_cast<std::int64_t>(in_stock.size()));
  EXPECT_EQ(sql_scalar(db, "SELECT sales FROM goods WHERE id=" + g), paid_nub);

  // Every proven payment completed its order once, with one key, whichever
  // instances its notifications reached; the gateway's last retry reaches
  // the orders whose notifications all came while an instance was down.
  std::printf("[ FIGURE ] %zu gateway payments notified, %zu acknowledged while the run lasted\n", notified.size(),
              acknowledged.size());
  EXPECT_GT(acknowledged.size(), 0u);
  for (const auto& [number, proof] : notified) {
    if (acknowledged.count(number) == 0) EXPECT_EQ(front.get(notification(number)).body, "success") << number;
    const Json order = order_row(db, number);
    EXPECT_EQ(order["status"], 3) << number;
    EXPECT_EQ(deliveries_of(db, number), 1) << number;
    EXPECT_EQ(Json::parse(order.value("keys", "[]"), nullptr, false).size(), 1u) << number;
  }
  const std::string gg = std::to_string(gateway_goods);
  EXPECT_EQ(sql_scalar(db, "SELECT COUNT(*) FROM keys WHERE goods_id=" + gg) +
                sql_scalar(db, "SELECT COUNT(*) FROM keys_order WHERE goods_id=" + gg),
            kGatewayKeys);
  EXPECT_EQ(sql_scalar(db, "SELECT COUNT(*) FROM keys_order WHERE goods_id=" + gg),
            static_cast<std::int64_t>(notified.size()));
  EXPECT_EQ(sql_scalar(db, "SELECT stock FROM goods WHERE id=" + gg),
            sql_scalar(db, "SELECT COUNT(*) FROM keys WHERE goods_id=" + gg));

  // Each balance moved exactly by its ledger, and only by the paid orders.
  for (const Buyer& buyer : buyers) {
    const std::string id = std::to_string(buyer.id);
    const std::int64_t money = sql_scalar(db, "SELECT money FROM user WHERE id=" + id);
    EXPECT_EQ(money - kStartMoney, sql_scalar(db, "SELECT COALESCE(SUM(changes), 0) FROM money WHERE user_id=" + id))
        << buyer.name;
    EXPECT_EQ(kStartMoney - money, spent[buyer.id]) << buyer.name;
    EXPECT_EQ(sql_scalar(db, "SELECT COUNT(*) FROM money WHERE type=1 AND user_id=" + id), paid_orders[buyer.id])
        << buyer.name;
  }
}

}  // namespace
}  // namespace orvane::test
