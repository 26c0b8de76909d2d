#include "payments/channel_payments.h"

#include <algorithm>

#include "orders/fulfilment.h"
#include "payments/code_pay/code_pay.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/statuses.h"
#include "util/text_format.h"

namespace orvane {

namespace {

// What a started channel leaves on the order and answers.
struct Started {
  std::string pay_name;
  std::int64_t time_out = 0;
  Json data = Json::object();
  std::string pay_id;  // the code-pay record ("" for other channels)
};

PaymentRequest request_of(const Json& order, const std::string& site) {
  return {site, text_of(order, "order_id"), text_of(order, "goods_name"), int_of(order, "money"),
          int_of(order, "time_out")};
}

}  // namespace

const Gateway* gateway_for(const Gateways& gateways, std::int64_t pay_type) {
  for (const Gateway* gateway : gateways)
    if (gateway->serves(static_cast<int>(pay_type))) return gateway;
  return nullptr;
}

// Moves the order to state 2 with the channel's name and expiry, reserving
// its stock when it comes from state 1, in one transaction: two starts at
// once reserve once, and a refused reservation leaves the order as it was.
static Result<Done> save_started(Database& db, Json& order, int channel, const Started& started) {
  Result<Done> result = fail(kInternal, "订单保存异常，请联系管理员");
  const WriteOutcome outcome = db.write([&](Connection& conn) {
    const std::int64_t id = int_of(order, "id");
    const SqlParams params{kPaying, channel, started.pay_name, started.time_out, id};
    const char* kMove = "UPDATE orders SET status=?, pay_type=?, pay_name=?, time_out=? WHERE id=? AND status=?";
    auto moved_from = [&](std::int64_t from) {
      SqlParams with_state = params;
      with_state.push_back(from);
      return conn.execute(kMove, with_state) && conn.changes() == 1;
    };
    if (!started.pay_id.empty() && !conn.execute("UPDATE orders SET pay_id=? WHERE id=?", {started.pay_id, id}))
      return false;
    if (moved_from(kAwaitingPayment)) {
      Json reserving = order;
      reserving["status"] = kAwaitingPayment;
      std::int64_t stock_left = 0;
      if (!reserve_order_stock(conn, reserving, stock_left)) {
        result = fail(kInternal, format_text("手慢了，商品库存仅剩{1}，请重新下单", {std::to_string(stock_left)}));
        return false;
      }
    } else if (!moved_from(kPaying)) {
      result = fail(kInvalid, "订单处于无法支付状态，请刷新页面");
      return false;
    }
    result = Done{"支付订单创建成功，请尽快付款", started.data};
    return true;
  });
  if (outcome == WriteOutcome::Failed) return fail(kInternal, "订单保存异常，请联系管理员");
  if (outcome == WriteOutcome::Committed) {
    order["status"] = kPaying;
    order["pay_type"] = channel;
    order["pay_name"] = started.pay_name;
    order["time_out"] = started.time_out;
    if (!started.pay_id.empty()) order["pay_id"] = started.pay_id;
  }
  return result;
}

Result<Done> ChannelPayments::start(Json& order, int channel, const std::string& site) {
  if (channel > kCodePayBase && channel < kCodePayBase + 10000) return start_code_pay(order, channel);
  const Gateway* gateway = gateway_for(gateways_, channel);
  if (!gateway) return fail(kInvalid, "您使用的支付方式暂未开启，请使用其他方式付款");
  Result<GatewayStart> begun = gateway->start(request_of(order, site), channel);
  if (!begun) return begun.failure();
  Started started;
  started.pay_name = begun->pay_name;
  started.data = std::move(begun->data);
  started.time_out = std::max(int_of(order, "time_out"), begun->time_out);
  return save_started(db_, order, channel, started);
}

// The pay record is made first (its amount is the buyer's to pay); a refused
// record changes nothing on the order, and an order that cannot start drops
// its new record again.
Result<Done> ChannelPayments::start_code_pay(Json& order, int channel) {
  const std::int64_t n = channel % 10000;
  Json row;
  if (auto found = db_.first_row("SELECT * FROM pay_app WHERE id=? AND open=1", {n})) {
    row = std::move(*found);
  } else {
    const std::string wxid = n >= 1001 ? code_pay_.robot_wxid(n % 1000) : std::string();
    if (wxid.empty()) return fail(kInternal, "未找到支付方式");
    row = Json{{"name", ""}, {"packages", wxid}};
  }
  Result<Done> record = code_pay_.codepay_request(order, row);
  if (!record) return record.failure();
  Started started;
  started.pay_name = text_of(row, "name");
  started.pay_id = std::to_string(int_of(record->data, "id"));
  started.time_out = std::max(int_of(order, "time_out"), int_of(record->data, "time_out"));
  started.data = record->data;
  Result<Done> saved = save_started(db_, order, channel, started);
  if (!saved) {
    code_pay_.drop_pay_record(int_of(record->data, "id"));
    return saved;
  }
  return Done{record->message, record->data};
}

}  // namespace orvane
