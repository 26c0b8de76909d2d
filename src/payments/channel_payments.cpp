#include "payments/channel_payments.h"

#include <algorithm>

#include "orders/fulfilment.h"
#include "payments/code_pay/code_pay.h"
#include "payments/gateway_settings.h"
#include "payments/gateways/alipay_f2f.h"
#include "payments/gateways/epay.h"
#include "payments/gateways/feiyun.h"
#include "payments/gateways/xunhupay.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/json_store.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/text.h"

namespace orvane {

namespace {

constexpr const char* kNotOpen = "支付方式未开启";

// What a started channel leaves on the order and answers.
struct Started {
  std::string pay_name;
  std::int64_t time_out = 0;
  Json data = Json::object();
  std::string pay_id;  // the code-pay record ("" for other channels)
};

PaymentRequest request_of(const Json& order, const std::string& site) {
  return {site, text_of(order, "order_id"), text_of(order, "goods_name"), int_of(order, "money")};
}

}  // namespace

std::optional<EpayChannel> load_epay_channel(Database& db, std::int64_t id, bool open_only) {
  auto row = db.first_row(open_only ? "SELECT * FROM pay_e_app WHERE id=? AND open=1" : "SELECT * FROM pay_e_app WHERE id=?",
                          {id});
  if (!row) return std::nullopt;
  return EpayChannel{int_of(*row, "id"), text_of(*row, "name"), text_of(*row, "pid"), text_of(*row, "keys"),
                     text_of(*row, "type"), text_of(*row, "url")};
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
  const PaymentRequest request = request_of(order, site);
  Started started;
  started.time_out = int_of(order, "time_out");
  switch (channel) {
    case kPayXunhupay: {
      if (!pay_conf_.boolean("hpj_open")) return fail(kInvalid, kNotOpen);
      Result<std::string> url = xunhupay_.payment_url(request);
      if (!url) return fail(kInvalid, "虎皮椒支付失败：" + url.failure().message);
      started.pay_name = pay_conf_.text("hpj_name");
      started.data = Json{{"url", *url}};
      break;
    }
    case kPayAlipayF2F: {
      if (!pay_conf_.boolean("zfb_open")) return fail(kInvalid, kNotOpen);
      Result<std::string> qr = alipay_.precreate(request);
      if (!qr) return fail(kInvalid, "支付宝当面付支付失败：" + qr.failure().message);
      // The buyer needs time to scan.
      started.time_out = std::max(started.time_out, current_time() + 240);
      started.pay_name = pay_conf_.text("zfb_name");
      started.data = Json{{"code", site + "/api/tool/code?data=" + url_encode(*qr)},
                          {"type", 1},
                          {"app", alipay_app_link(*qr)},
                          {"time_out", started.time_out},
                          {"money", request.cents}};
      break;
    }
    case kPayFeiyunWeChat:
    case kPayFeiyunAlipay:
    case kPayFeiyunQQ: {
      static constexpr const char* kSwitches[] = {"feiyun_wx_open", "feiyun_zfb_open", "feiyun_qq_open"};
      static constexpr const char* kNames[] = {"feiyun_wx_name", "feiyun_zfb_name", "feiyun_qq_name"};
      static constexpr const char* kClosed[] = {"飞云码支付（微信）未开启", "飞云码支付（支付宝）未开启",
                                                "飞云码支付（QQ）未开启"};
      const int sub_channel = channel - 3;
      if (!pay_conf_.boolean(kSwitches[sub_channel - 1])) return fail(kInvalid, kClosed[sub_channel - 1]);
      if (pay_setting(pay_conf_, "feiyun_url").empty()) return fail(kInvalid, "飞云码支付地址未设置，请联系管理员");
      started.pay_name = pay_conf_.text(kNames[sub_channel - 1]);
      // The order keeps its own expiry: the buyer has the time left to pay.
      started.data = Json{{"url", feiyun_.payment_url(request, sub_channel)}};
      break;
    }
    default: {
      if (channel > kCodePayBase && channel < kCodePayBase + 10000) return start_code_pay(order, channel);
      if (channel > kEpayBase && channel < kEpayBase + 10000) {
        auto epay = load_epay_channel(db_, channel % 10000, true);
        if (!epay) return fail(kInternal, "未找到易支付方式");
        started.pay_name = epay->name;
        started.data = Json{{"url", epay_.payment_url(*epay, request)}};
        break;
      }
      return fail(kInvalid, "您使用的支付方式暂未开启，请使用其他方式付款");
    }
  }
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
