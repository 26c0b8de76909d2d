/*
 * Plays the payment gateway on both sides: it answers the shop's creation and query calls and
 * posts notifications to the shop. A creation with a valid hash is stored under its "plugins"
 * value, and notify, created and the query work from those stored fields. mark_paid only changes
 * what later queries say; it sends nothing. Answers and notifications are signed over their fields
 * except "hash", and the mutex guards the orders and the chosen creation mode.
 */
#include "fake_xunhupay.h"

namespace orvane::test {

void FakeXunhupay::answer_creations(CreateAnswer answer) {
  std::lock_guard lock(mutex_);
  create_answer_ = answer;
}

Fields FakeXunhupay::created(const std::string& number) const {
  std::lock_guard lock(mutex_);
  auto it = orders_.find(number);
  return it == orders_.end() ? Fields() : it->second.created;
}

// Copies the creation under the lock and calls the shop after releasing it. A shop that queries
// the order while handling the notice would otherwise wait for a mutex that this call holds.
std::string FakeXunhupay::notify(const std::string& number, const std::string& transaction_id,
                                 const Forgery& forgery) const {
  Fields created;
  {
    std::lock_guard lock(mutex_);
    auto it = orders_.find(number);
    // An order never created here goes to the address of any created one.
    if (it == orders_.end() && !orders_.empty()) it = orders_.begin();
    if (it != orders_.end()) created = it->second.created;
  }
  if (created.empty()) return "no order was created";
  // "plugins" carries the number asked for, even when the other fields were borrowed from a
  // different order.
  Fields fields{{"trade_order_id", created["trade_order_id"]},
                {"total_fee", created["total_fee"]},
                {"transaction_id", transaction_id},
                {"open_order_id", "XH" + transaction_id},
                {"order_title", created["title"]},
                {"status", "OD"},
                {"plugins", number},
                {"appid", appid_},
                {"time", created["time"]},
                {"nonce_str", "notifyNonce"}};
  // Changes go in before signing, so the hash matches the altered fields; a wrong hash comes from
  // another secret, as a changed "hash" is overwritten.
  for (const auto& [key, value] : forgery.changes) fields[key] = value;
  fields["hash"] = md5_fields(fields, {"hash"}, forgery.secret.empty() ? secret_ : forgery.secret);
  HttpCall call;
  call.method = "POST";
  call.body = encode_form(fields);
  call.headers = {"Content-Type: application/x-www-form-urlencoded"};
  return http(created["notify_url"], call).body;
}

void FakeXunhupay::mark_paid(const std::string& number, const std::string& transaction_id) {
  std::lock_guard lock(mutex_);
  // An unknown number gets an entry with no creation fields, for which notify still reports that
  // no order was created.
  orders_[number].paid_transaction_id = transaction_id;
}

std::string FakeXunhupay::signed_answer(Json answer) const {
  Fields fields;
  for (const auto& [key, value] : answer.items())
    if (!value.is_object()) fields[key] = value.is_string() ? value.get<std::string>() : value.dump();
  answer["hash"] = md5_fields(fields, {"hash"}, secret_);
  return answer.dump();
}

void FakeXunhupay::answer_creation(int client, const Fields& in) {
  CreateAnswer mode;
  {
    std::lock_guard lock(mutex_);
    mode = create_answer_;
  }
  // Tested before the mode, so a badly signed creation gets 40029 whatever answer the test has
  // chosen.
  if (field_of(in, "appid") != appid_ || field_of(in, "hash") != md5_fields(in, {"hash"}, secret_))
    return send_answer(client, 200, signed_answer({{"errcode", 40029}, {"errmsg", "hash错误"}}));
  if (mode == CreateAnswer::NotJson) return send_answer(client, 502, "<html>bad gateway</html>", "text/html");
  if (mode == CreateAnswer::Refused)
    return send_answer(client, 200, signed_answer({{"errcode", 500}, {"errmsg", "商户未开通"}}));
  const std::string number = field_of(in, "plugins");
  {
    std::lock_guard lock(mutex_);
    // Refused and NotJson have returned by now and leave no order behind; ForgedHash does store
    // one.
    orders_[number].created = in;
  }
  const std::string pay_page = url() + "/pay/" + field_of(in, "trade_order_id");
  Json answer = {
      {"openid", 7001}, {"url_qrcode", pay_page + ".png"}, {"url", pay_page}, {"errcode", 0}, {"errmsg", "success!"}};
  std::string body = signed_answer(answer);
  if (mode == CreateAnswer::ForgedHash) {
    answer["url"] = "http://127.0.0.1:9/elsewhere";
    // The hash of the genuine answer is put on one with a different url, so a shop that verifies
    // the hash has to notice the mismatch.
    answer["hash"] = Json::parse(body)["hash"];
    body = answer.dump();
  }
  send_answer(client, 200, body);
}

void FakeXunhupay::answer_query(int client, const Fields& in) {
  if (field_of(in, "appid") != appid_ || field_of(in, "hash") != md5_fields(in, {"hash"}, secret_))
    return send_answer(client, 200, signed_answer({{"errcode", 40029}, {"errmsg", "hash错误"}}));
  std::lock_guard lock(mutex_);
  // The query names the order by trade_order_id, while the map is keyed by "plugins", hence the
  // scan.
  for (const auto& [number, order] : orders_) {
    if (field_of(order.created, "trade_order_id") != field_of(in, "out_trade_order")) continue;
    const bool paid = !order.paid_transaction_id.empty();
    const Json data = {{"status", paid ? "OD" : "WP"},
                       {"out_trade_order", field_of(order.created, "trade_order_id")},
                       {"open_order_id", "XH" + order.paid_transaction_id},
                       {"transaction_id", order.paid_transaction_id},
                       {"total_amount", field_of(order.created, "total_fee")}};
    return send_answer(client, 200, signed_answer({{"errcode", 0}, {"errmsg", "success!"}, {"data", data}}));
  }
  send_answer(client, 200, signed_answer({{"errcode", 404}, {"errmsg", "订单不存在"}}));
}

void FakeXunhupay::serve(int client) {
  const auto call = read_call(client);
  if (!call) return;
  if (call->path == "/payment/do.html") return answer_creation(client, call->fields);
  if (call->path == "/payment/query.html") return answer_query(client, call->fields);
  send_answer(client, 404, "not found", "text/plain");
}

}  // namespace orvane::test
