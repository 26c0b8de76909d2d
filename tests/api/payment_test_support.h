#pragma once
// What the payment gateway tests share: the HTTP plumbing of the fake
// gateways, the shop's payment settings, and goods and orders to pay.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_test_support.h"

namespace orvane::test {

using Fields = std::map<std::string, std::string>;

// Fields of a query or form text, decoded ("+" as a blank).
Fields decode_form(std::string_view text);
// A field's value, "" when absent.
std::string field_of(const Fields& fields, const std::string& name);
// key=value&… in key order, the values URL-encoded.
std::string encode_form(const Fields& fields);
// MD5 hex of the non-empty fields but the dropped ones, as k=v joined with
// "&" in key order, with the secret appended.
std::string md5_fields(const Fields& fields, std::initializer_list<std::string_view> dropped,
                       const std::string& secret);

// One request a fake gateway received: its path and its query and form
// fields together.
struct GatewayCall {
  std::string method;
  std::string path;
  Fields fields;
};
std::optional<GatewayCall> read_call(int client);
void send_answer(int client, int status, const std::string& body, const std::string& type = "application/json");

// The answers of count calls made at the same time, one thread each.
std::vector<std::string> at_once(int count, const std::function<std::string()>& call);

// Rewrites PayConf.json with changes while the shop is stopped, then starts
// it again.
void edit_pay_conf(Shop& shop, const Json& changes);
// A WebConf.json setting as the shop saved it.
std::string web_setting(const Shop& shop, const std::string& key);
// The shop's secret of one purpose ("order-tag", "order-callback", "api-key",
// "self-check"), derived from its master secret as the shop derives it.
std::string purpose_secret(const Shop& shop, const std::string& purpose);
// The tag the shop puts on its order's callback addresses.
std::string shop_tag(const Shop& shop, const std::string& order_number);

// Goods of type 1 with keys in stock; its id.
std::int64_t add_key_goods(const std::filesystem::path& db, std::int64_t price, int keys);
// A new order of nub of goods by the buyer with token (a guest, who leaves a
// contact, when empty); its number ("" when refused).
std::string place_order(const Shop& shop, const std::string& token, std::int64_t goods, std::int64_t nub = 1);
// /api/order/pay through channel.
Json pay_order(const Shop& shop, const std::string& token, const std::string& number, std::int64_t channel);
// A top-up of cents through channel (/api/user/topup): the reply and the
// order it started.
struct StartedTopUp {
  Json reply;
  std::string order_number;
};
StartedTopUp start_top_up(const Shop& shop, const Buyer& buyer, int channel, std::int64_t cents);
// The order's row, null when there is none.
Json order_row(const std::filesystem::path& db, const std::string& number);
// Key deliveries recorded for the order.
std::int64_t deliveries_of(const std::filesystem::path& db, const std::string& number);

}  // namespace orvane::test
