/*
 * Imitates a payment site that files orders under the param field of the submitted page. Opening a
 * payment page stores its fields, and notifications and order queries later echo them back, so a
 * page has to be opened before either has real data to return. mark_paid() changes only what the
 * order query says; notify() reports success whether or not it was called. Orders are guarded by
 * mutex_, which is taken separately by each method that touches them.
 */
#include "fake_epay.h"

namespace orvane::test {

bool FakeEpay::open_payment_page(const std::string& payment_url) const {
  return http(payment_url).status == 200;
}

Fields FakeEpay::signed_fields(const std::string& number, const std::string& trade_no, const Forgery& forgery) const {
  Fields submitted;
  {
    // Copies the fields so that the lock is released before signing. For an unopened order the
    // copy stays empty, and the lookups below give empty values instead of failing.
    std::lock_guard lock(mutex_);
    auto it = orders_.find(number);
    if (it != orders_.end()) submitted = it->second.submitted;
  }
  Fields fields{{"pid", pid_},
                {"trade_no", trade_no},
                {"out_trade_no", submitted["out_trade_no"]},
                {"type", submitted["type"]},
                {"name", submitted["name"]},
                {"money", submitted["money"]},
                {"trade_status", "TRADE_SUCCESS"},
                {"param", number},
                {"sign_type", "MD5"}};
  // Changes go in before signing, so an altered money value still carries a matching sign; a
  // change to "sign" itself is overwritten by the next step.
  for (const auto& [key, value] : forgery.changes) fields[key] = value;
  fields["sign"] = md5_fields(fields, {"sign", "sign_type"}, forgery.key.empty() ? key_ : forgery.key);
  return fields;
}

std::string FakeEpay::notify_url(const std::string& number) const {
  std::lock_guard lock(mutex_);
  auto it = orders_.find(number);
  // An order never opened here goes to the address of any opened one.
  if (it == orders_.end() && !orders_.empty()) it = orders_.begin();
  return it == orders_.end() ? std::string() : field_of(it->second.submitted, "notify_url");
}

// Holds no lock itself: the two helpers each lock the non-recursive mutex_, and a query the shop
// sends while handling the notification must be able to get through serve().
std::string FakeEpay::notify(const std::string& number, const std::string& trade_no, const Forgery& forgery) const {
  const std::string url = notify_url(number);
  if (url.empty()) return "no order was opened";
  return http(url + "?" + encode_form(signed_fields(number, trade_no, forgery))).body;
}

void FakeEpay::mark_paid(const std::string& number, const std::string& trade_no) {
  std::lock_guard lock(mutex_);
  orders_[number].paid_trade_no = trade_no;
}

void FakeEpay::serve(int client) {
  const auto call = read_call(client);
  if (!call) return;
  const Fields& in = call->fields;
  auto value = [&](const char* name) { return field_of(in, name); };
  if (call->path == "/submit.php") {
    if (value("pid") != pid_ || value("sign") != md5_fields(in, {"sign", "sign_type"}, key_) || value("param").empty())
      return send_answer(client, 400, "签名错误", "text/plain; charset=utf-8");
    std::lock_guard lock(mutex_);
    // Replaces only the submitted fields, so opening the same order again keeps its paid_trade_no.
    orders_[value("param")].submitted = in;
    return send_answer(client, 200, "<html>pay</html>", "text/html; charset=utf-8");
  }
  if (call->path == "/api.php" && value("act") == "order") {
    if (value("pid") != pid_ || value("key") != key_)
      return send_answer(client, 200, Json({{"code", -3}, {"msg", "KEY校验失败"}}).dump());
    std::lock_guard lock(mutex_);
    // The map is keyed by param but the query names out_trade_no, so the orders are scanned and
    // the first match in key order answers. Entries created by mark_paid() alone have no
    // out_trade_no and are skipped.
    for (const auto& [number, order] : orders_) {
      auto tag = order.submitted.find("out_trade_no");
      if (tag == order.submitted.end() || tag->second != value("out_trade_no")) continue;
      // The transaction number doubles as the paid flag: after mark_paid("A1", "T9") the answer
      // has trade_no "T9" and status 1, before it "" and 0.
      const bool paid = !order.paid_trade_no.empty();
      const Json answer = {{"code", 1},
                           {"msg", "查询订单号成功！"},
                           {"trade_no", order.paid_trade_no},
                           {"out_trade_no", tag->second},
                           {"type", field_of(order.submitted, "type")},
                           {"pid", pid_},
                           {"name", field_of(order.submitted, "name")},
                           {"money", field_of(order.submitted, "money")},
                           {"status", paid ? 1 : 0}};
      return send_answer(client, 200, answer.dump());
    }
    return send_answer(client, 200, Json({{"code", -1}, {"msg", "订单号不存在"}}).dump());
  }
  send_answer(client, 404, "not found", "text/plain");
}

}  // namespace orvane::test
