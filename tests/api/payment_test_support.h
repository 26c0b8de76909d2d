#pragma once
// What the gateway tests share: payment settings, goods with keys, orders
// waiting for payment, and many requests at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api_test_support.h"

namespace orvane::test {

// Stops the shop, merges values into its PayConf.json and starts it again.
bool set_pay_conf(Shop& shop, const Json& values);
// A WebConf value of the shop's data folder, as text.
std::string web_setting(const Shop& shop, const std::string& key);

// A goods of type 1 at price cents with count keys in stock; its id.
std::int64_t add_key_goods(const std::filesystem::path& db, std::int64_t price, int count);
// An order of nub goods for the buyer's token (a guest when empty); its number ("" on failure).
std::string create_order(const Shop& shop, const std::string& token, std::int64_t goods, std::int64_t nub = 1);
// A top-up of cents through a channel (/api/user/topup): the reply and the
// order it started.
struct StartedTopUp {
  Json reply;
  std::string order_number;
};
StartedTopUp start_top_up(const Shop& shop, const Buyer& buyer, int channel, std::int64_t cents);
// POST /api/order/pay.
Json pay(const Shop& shop, const std::string& token, const std::string& order_number, int channel);
// The order row (null when missing).
Json order_row(const std::filesystem::path& db, const std::string& order_number);

// Query or form fields of a URL-encoded text ("a=1&b=2"), decoded.
std::map<std::string, std::string> form_fields(const std::string& text);
std::string form_text(const std::map<std::string, std::string>& fields);

// Runs fn on count threads started together; the results in thread order.
template <class Fn>
auto at_once(int count, Fn fn) {
  std::vector<decltype(fn())> results(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back([&, i] { results[i] = fn(); });
  for (auto& t : threads) t.join();
  return results;
}

}  // namespace orvane::test
