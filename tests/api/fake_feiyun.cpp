/*
 * Plays a payment site that accepts an order page when its MD5 sign matches, stores the fields
 * under param, and later builds a signed notification from them. visit() goes through serve() over
 * HTTP, so its status shows whether the order was accepted.
 */
#include "fake_feiyun.h"

#include "payment_test_support.h"
#include "util/digest.h"

namespace orvane::test {

FakeFeiyun::FakeFeiyun(std::string mid, std::string key) : mid_(std::move(mid)), key_(std::move(key)) {}

std::string FakeFeiyun::url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

long FakeFeiyun::visit(const std::string& payment_url) const { return http(payment_url).status; }

std::optional<FakeFeiyun::Fields> FakeFeiyun::order_of(const std::string& order_number) const {
  std::lock_guard lock(mutex_);
  auto it = orders_.find(order_number);
  if (it == orders_.end()) return std::nullopt;
  return it->second;
}

void FakeFeiyun::serve(int client) {
  const std::optional<GatewayCall> call = read_call(client);
  if (!call) return;
  Fields fields = call->fields;
  // The signed text has no separators, so field order matters: mid "m", payId "12", param "A1",
  // type "1", price "5.00" and key "k" hash as "m12A115.00k".
  const bool ours = call->path == "/createOrder" && fields["mid"] == mid_ &&
                    fields["sign"] == md5_hex(fields["mid"] + fields["payId"] + fields["param"] + fields["type"] +
                                              fields["price"] + key_);
  if (!ours) {
    send_answer(client, 400, "sign error", "text/plain");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    orders_[fields["param"]] = fields;
  }
  send_answer(client, 200, "<html>scan to pay</html>", "text/html; charset=utf-8");
}

HttpReply FakeFeiyun::notify(const Notice& notice) const {
  const Fields created = order_of(notice.order_number).value_or(Fields{});
  const auto created_field = [&](const char* key) {
    auto it = created.find(key);
    return it == created.end() ? std::string() : it->second;
  };
  // An order that was not accepted still gets a payId and type, so a notice can be sent for it if
  // the test supplies an address.
  Fields fields = {{"payId", created.empty() ? "1765680000999" : created_field("payId")},
                   {"param", notice.order_number},
                   {"type", created.empty() ? "1" : created_field("type")},
                   {"price", notice.price.empty() ? created_field("price") : notice.price}};
  // Falls back to the price chosen above, so it must follow it; both prices enter the sign.
  fields["reallyPrice"] = notice.really_price.empty() ? fields["price"] : notice.really_price;
  fields["sign"] = md5_hex(fields["payId"] + fields["param"] + fields["type"] + fields["price"] +
                           fields["reallyPrice"] + (notice.key.empty() ? key_ : notice.key));
  const std::string address = notice.notify_url.empty() ? created_field("notifyUrl") : notice.notify_url;
  // The address may already carry a query string, in which case the fields are appended with "&".
  return http(address + (address.find('?') == std::string::npos ? "?" : "&") + encode_form(fields));
}

}  // namespace orvane::test
