/*
 * Plumbing for tests in which a fake payment gateway talks to a running shop. On the gateway side,
 * read_call turns one HTTP request from a socket into a method, a path and a single map of decoded
 * fields, and send_answer writes the reply. That map is ordered by key, so text built from it for
 * signing comes out in a fixed order. The other helpers prepare settings and goods, place and pay
 * orders through the shop's HTTP interface, and read the outcome straight from its database.
 * Secrets and tags are derived from the shop's saved settings.
 */
#include "payment_test_support.h"
#include "payments/gateway_sign.h"
#include "util/digest.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <latch>
#include <stdexcept>
#include <thread>

#include "util/digest.h"
#include "util/escaping.h"
#include "util/strings.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// Expects lower_name in lower case without the colon. The search includes the preceding line
// break, so a name matches only at the start of a header line, and the request line is never taken
// for a header.
std::string header_value(const std::string& head, std::string_view lower_name) {
  const std::string lower = to_lower(head);
  const auto at = lower.find("\r\n" + std::string(lower_name) + ":");
  if (at == std::string::npos) return {};
  // The 3 skips CR, LF and the colon. The value is cut from the original head, so its case
  // survives.
  const auto start = at + 3 + lower_name.size();
  return trim(head.substr(start, head.find("\r\n", start) - start));
}

}  // namespace

// A repeated key keeps its last value and a piece without "=" becomes a key with an empty value:
// "a=1&&b&a=2" gives a="2" and b="".
Fields decode_form(std::string_view text) {
  Fields fields;
  for (const auto& piece : split(text, "&")) {
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    fields[url_decode(piece.substr(0, equals))] =
        equals == std::string::npos ? std::string() : url_decode(piece.substr(equals + 1));
  }
  return fields;
}

// An absent field and one sent empty look the same to the caller.
std::string field_of(const Fields& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

// Keys are written as they stand, so they must need no escaping.
std::string encode_form(const Fields& fields) {
  std::string text;
  for (const auto& [key, value] : fields) text += (text.empty() ? "" : "&") + key + "=" + url_encode(value);
  return text;
}

// Values are hashed raw, not URL-encoded. With a=1, b=2, an empty c, a dropped sign and the secret
// K, the hashed text is "a=1&b=2K".
std::string md5_fields(const Fields& fields, std::initializer_list<std::string_view> dropped,
                       const std::string& secret) {
  std::string text;
  for (const auto& [key, value] : fields) {
    if (value.empty() || std::find(dropped.begin(), dropped.end(), key) != dropped.end()) continue;
    text += (text.empty() ? "" : "&") + key + "=" + value;
  }
  return md5_hex(text + secret);
}

// Returns nothing when the peer closes early, an error occurs or data stops coming. The socket
// stays open for send_answer, and closing it is left to the caller.
std::optional<GatewayCall> read_call(int client) {
  std::string data;
  std::size_t head_end = std::string::npos;
  std::size_t wanted = 0;
  // The first test must come first, because head_end is no usable offset until the blank line is
  // found. With the head ending at 100 and a Content-Length of 20, reading goes on until 124 bytes
  // are there.
  while (head_end == std::string::npos || data.size() < head_end + 4 + wanted) {
    pollfd p{client, POLLIN, 0};
    // The five seconds limit each wait for data, not the whole request.
    if (poll(&p, 1, 5000) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    data.append(chunk, static_cast<std::size_t>(n));
    // Runs once, when the blank line first appears. Two extra bytes keep the line break of the
    // last header. Without a Content-Length the number parses as 0 and no body is awaited.
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos)
      wanted = std::strtoul(header_value(data.substr(0, head_end + 2), "content-length").c_str(), nullptr, 10);
  }
  GatewayCall call;
  const std::string line = data.substr(0, data.find("\r\n"));
  const auto space = line.find(' ');
  call.method = line.substr(0, space);
  // The target lies between the first and the last space: "GET /notify?a=1 HTTP/1.1" gives
  // "/notify?a=1".
  const std::string target = line.substr(space + 1, line.rfind(' ') - space - 1);
  const auto question = target.find('?');
  call.path = target.substr(0, question);
  if (question != std::string::npos) call.fields = decode_form(target.substr(question + 1));
  // Body fields are merged last, so they replace query fields of the same name.
  for (auto& [key, value] : decode_form(data.substr(head_end + 4, wanted))) call.fields[key] = value;
  return call;
}

void send_answer(int client, int status, const std::string& body, const std::string& type) {
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                            body;
  // MSG_NOSIGNAL turns a connection the peer has closed into an ignored error; otherwise SIGPIPE
  // could end the test process.
  [[maybe_unused]] auto n = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
}

// The latch holds every thread until all have started, so the calls overlap as far as possible.
// Each thread writes only its own preallocated element, which needs no lock, but call itself runs
// concurrently and must allow that.
std::vector<std::string> at_once(int count, const std::function<std::string()>& call) {
  std::vector<std::string> answers(static_cast<std::size_t>(count));
  std::latch ready(count);
  std::vector<std::thread> threads;
  for (auto& answer : answers)
    threads.emplace_back([&answer, &call, &ready] {
      ready.arrive_and_wait();
      answer = call();
    });
  // The threads hold references to locals of this function, so all must end before it returns.
  for (auto& thread : threads) thread.join();
  return answers;
}

void edit_pay_conf(Shop& shop, const Json& changes) {
  shop.stop();
  edit_settings_document(shop, "PayConf", changes);
  if (!shop.start()) throw std::runtime_error("the shop did not start again:\n" + shop.output());
}

// Strings come back without quotes, other values as JSON text, such as 5 as "5". A missing key
// gives "".
std::string web_setting(const Shop& shop, const std::string& key) {
  const Json conf = settings_document(shop, "WebConf");
  if (!conf.is_object() || !conf.contains(key)) return {};
  return conf[key].is_string() ? conf[key].get<std::string>() : conf[key].dump();
}

std::int64_t add_key_goods(const fs::path& db, std::int64_t price, int keys) {
  // The counter separates goods within one process, the process id those of test processes running
  // side by side.
  static std::atomic<int> counter{0};
  const std::string name = "gateway goods " + std::to_string(++counter) + "-" + std::to_string(getpid());
  const std::int64_t id = insert_row(
      db, "goods", {{"sort", 1},     {"name", name},  {"price", price}, {"price_agency", 0}, {"price_cost", 0},
                    {"stock", keys}, {"sales", 0},    {"describe", ""}, {"image", ""},       {"type", 1},
                    {"hide", ""},    {"api_url", ""}, {"api_type", ""}, {"api_data", ""},    {"api_parameter", ""},
                    {"g_order", 0},  {"news", ""},    {"sold_out", 0},  {"min", 1},          {"max", 100},
                    {"time", 0},     {"keys", ""}});
  // One row per unit of the stock set above. Goods 7 with two keys get KEY-7-0 and KEY-7-1.
  for (int i = 0; i < keys; ++i)
    insert_row(db, "keys",
               {{"goods_id", id}, {"keys", "KEY-" + std::to_string(id) + "-" + std::to_string(i)}, {"time", 0}});
  return id;
}

std::string place_order(const Shop& shop, const std::string& token, std::int64_t goods, std::int64_t nub) {
  Json params = {{"goods_id", goods}, {"nub", nub}};
  if (token.empty()) params["info"] = "guest@example.com";
  const Json created = shop.api("/api/goods/buy", params, token);
  // A reply without a code counts as a refusal.
  if (!created.is_object() || created.value("code", -1) != 0) return {};
  return created["data"].value("order_id", "");
}

Json pay_order(const Shop& shop, const std::string& token, const std::string& number, std::int64_t channel) {
  return shop.api("/api/order/pay", {{"order_id", number}, {"type", channel}}, token);
}

// The number comes from the buyer's newest matching row, not from the reply, so it is reliable
// only while no other top-up of that buyer is in the same state.
StartedTopUp start_top_up(const Shop& shop, const Buyer& buyer, int channel, std::int64_t cents) {
  StartedTopUp started;
  started.reply = shop.api("/api/user/topup", {{"type", channel}, {"money", cents}}, buyer.token);
  const Json rows = sql_rows(shop_db(shop), "SELECT order_id FROM orders WHERE type=2 AND status=2 AND user_id=" +
                                                std::to_string(buyer.id) + " ORDER BY id DESC LIMIT 1");
  if (!rows.empty()) started.order_number = rows[0]["order_id"];
  return started;
}

Json order_row(const fs::path& db, const std::string& number) {
  const Json rows = sql_rows(db, "SELECT * FROM orders WHERE order_id='" + number + "'");
  return rows.empty() ? Json() : rows[0];
}

std::int64_t deliveries_of(const fs::path& db, const std::string& number) {
  return sql_scalar(db, "SELECT COUNT(*) FROM keys_order WHERE order_id='" + number + "'");
}

// Mixing in the purpose gives each use its own secret from the one master.
std::string purpose_secret(const Shop& shop, const std::string& purpose) {
  return hmac_sha256_hex(web_setting(shop, "secret_master"), purpose);
}

std::string shop_tag(const Shop& shop, const std::string& order_number) {
  return order_tag(order_number, purpose_secret(shop, "order-tag"));
}

}  // namespace orvane::test
