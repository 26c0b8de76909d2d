#include "payment_test_support.h"

#include "util/order_number.h"
#include "util/text.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

fs::path data_file(const Shop& shop, const std::string& name) { return shop.data_dir() / "数据" / name; }

Json read_json(const fs::path& file) {
  std::string text = read_file(file);
  if (starts_with(text, "\xEF\xBB\xBF")) text.erase(0, 3);
  Json value = Json::parse(text, nullptr, false);
  return value.is_object() ? value : Json::object();
}

}  // namespace

bool set_pay_conf(Shop& shop, const Json& values) {
  shop.stop();
  Json conf = read_json(data_file(shop, "PayConf.json"));
  conf.update(values);
  write_file(data_file(shop, "PayConf.json"), conf.dump());
  return shop.start();
}

std::string web_setting(const Shop& shop, const std::string& key) {
  const Json conf = read_json(data_file(shop, "WebConf.json"));
  if (!conf.contains(key)) return {};
  return conf[key].is_string() ? conf[key].get<std::string>() : conf[key].dump();
}

std::int64_t add_key_goods(const fs::path& db, std::int64_t price, int count) {
  const std::int64_t id = insert_row(db, "goods",
                                     {{"sort", 1}, {"name", "card " + make_order_number()}, {"price", price},
                                      {"price_agency", 0}, {"price_cost", 0}, {"stock", count}, {"sales", 0},
                                      {"describe", ""}, {"image", ""}, {"type", 1}, {"hide", ""}, {"api_url", ""},
                                      {"api_type", ""}, {"api_data", ""}, {"api_parameter", ""}, {"g_order", 0},
                                      {"news", ""}, {"sold_out", 0}, {"min", 1}, {"max", 500}, {"time", 0},
                                      {"keys", ""}});
  for (int i = 0; i < count; ++i)
    insert_row(db, "keys", {{"goods_id", id}, {"keys", "KEY-" + std::to_string(id) + "-" + std::to_string(i)},
                            {"time", 0}});
  return id;
}

std::string create_order(const Shop& shop, const std::string& token, std::int64_t goods, std::int64_t nub) {
  Json params = {{"goods_id", goods}, {"nub", nub}};
  if (token.empty()) params["info"] = "guest@example.com";  // a guest leaves a contact
  const Json created = shop.api("/api/goods/buy", params, token);
  if (!created.is_object() || created.value("code", -1) != 0) return {};
  return created["data"].value("order_id", "");
}

StartedTopUp start_top_up(const Shop& shop, const Buyer& buyer, int channel, std::int64_t cents) {
  StartedTopUp started;
  started.reply = shop.api("/api/user/topup", {{"type", channel}, {"money", cents}}, buyer.token);
  Json rows = sql_rows(shop_db(shop), "SELECT order_id FROM orders WHERE type=2 AND status=2 AND user_id=" +
                                          std::to_string(buyer.id) + " ORDER BY id DESC LIMIT 1");
  if (!rows.empty()) started.order_number = rows[0]["order_id"];
  return started;
}

Json pay(const Shop& shop, const std::string& token, const std::string& order_number, int channel) {
  return shop.api("/api/order/pay", {{"order_id", order_number}, {"type", channel}}, token);
}

Json order_row(const fs::path& db, const std::string& order_number) {
  Json rows = sql_rows(db, "SELECT * FROM orders WHERE order_id='" + order_number + "'");
  return rows.empty() ? Json() : rows[0];
}

std::map<std::string, std::string> form_fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  for (const std::string& piece : split(text, "&")) {
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    fields[url_decode(piece.substr(0, eq))] = eq == std::string::npos ? "" : url_decode(piece.substr(eq + 1));
  }
  return fields;
}

std::string form_text(const std::map<std::string, std::string>& fields) {
  std::string text;
  for (const auto& [key, value] : fields) {
    if (!text.empty()) text += '&';
    text += url_encode(key) + "=" + url_encode(value);
  }
  return text;
}

}  // namespace orvane::test
