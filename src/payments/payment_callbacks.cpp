#include "payments/payment_callbacks.h"

#include <vector>

#include "orders/fulfilment.h"
#include "payments/channel_payments.h"
#include "payments/gateway_sign.h"
#include "payments/gateways/alipay_f2f.h"
#include "payments/gateways/epay.h"
#include "payments/gateways/feiyun.h"
#include "payments/gateways/xunhupay.h"
#include "payments/proven_payments.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/json_store.h"
#include "storage/shop_settings.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/text.h"

namespace orvane {

namespace {

constexpr std::size_t kOrderNumberLength = 24;
constexpr std::size_t kTagLength = 32;
constexpr const char* kAcknowledged = "success";

CallbackAnswer reply_of(int code, std::string message) {
  CallbackAnswer answer;
  answer.code = code;
  answer.message = std::move(message);
  return answer;
}

CallbackAnswer text_of_answer(std::string text) {
  CallbackAnswer answer;
  answer.kind = CallbackAnswer::Kind::Text;
  answer.text = std::move(text);
  return answer;
}

// Where the buyer goes once an order of this type is paid.
std::string page_after_payment(std::int64_t type, const std::string& order_number) {
  switch (type) {
    case kGoodsOrder:
    case kResidualCardOrder:
      return "/#/goodsorder?order_id=" + order_number;
    case kTopUpOrder:
    case kGradeOrder:
      return "/#/about/";
    default:
      return "/";
  }
}

CallbackAnswer redirect_to(std::string location, std::string body = {}) {
  CallbackAnswer answer;
  answer.kind = CallbackAnswer::Kind::Redirect;
  answer.location = std::move(location);
  answer.text = std::move(body);
  return answer;
}

bool has(const GatewayFields& fields, const char* name) {
  auto it = fields.find(name);
  return it != fields.end() && !it->second.empty();
}

}  // namespace

CallbackAnswer PaymentCallbacks::tag_refused() const {
  return reply_of(kInternal, "订单校验失败，若成功支付请联系管理员，QQ：" + settings_.text("qq"));
}

bool PaymentCallbacks::tag_matches(const std::string& order_number, const std::string& tag) const {
  return !order_number.empty() && digest_equals(order_tag(order_number, settings_.text("kelpay_key")), tag);
}

std::vector<EpayChannel> PaymentCallbacks::epay_candidates(const GatewayFields& fields) {
  std::vector<EpayChannel> channels;
  // The channel the order was sent to first, then any with the same merchant id.
  auto order = db_.first_row("SELECT pay_type FROM orders WHERE order_id=?", {field_of(fields, "param")});
  const std::int64_t pay_type = order ? int_of(*order, "pay_type") : 0;
  if (pay_type > kEpayBase && pay_type < kEpayBase + 10000)
    if (auto channel = load_epay_channel(db_, pay_type % 10000, false)) channels.push_back(std::move(*channel));
  auto rows = db_.query("SELECT id FROM pay_e_app WHERE pid=?", {field_of(fields, "pid")});
  if (rows)
    for (const auto& row : *rows)
      if (auto channel = load_epay_channel(db_, int_of(row, "id"), false))
        if (channels.empty() || channels.front().id != channel->id) channels.push_back(std::move(*channel));
  return channels;
}

Result<PaymentProof> PaymentCallbacks::verify_epay(const GatewayFields& fields) {
  Result<PaymentProof> verdict = fail(kInternal, "未找到易支付方式");
  for (const auto& channel : epay_candidates(fields)) {
    verdict = epay_.verify(channel, fields);
    if (verdict) break;
  }
  return verdict;
}

// A proof found by a notification or a signed return: settled once.
ProofOutcome PaymentCallbacks::settle(const Result<PaymentProof>& proof, const char* gateway) {
  if (!proof) {
    log_info(format_text("{1}回调未通过校验：{2}", {gateway, proof.failure().message}));
    ProofOutcome refused;
    refused.message = proof.failure().message;
    return refused;
  }
  return proven_.apply(*proof, {});
}

CallbackAnswer PaymentCallbacks::notification(const GatewayFields& fields) {
  const bool xunhupay = has(fields, "hash");
  if (!xunhupay && !(has(fields, "sign") && has(fields, "pid")))
    return visit_answer(field_of(fields, "order_id"), field_of(fields, "out_trade_no"), {});
  const ProofOutcome outcome = xunhupay ? settle(xunhupay_.verify(fields), "虎皮椒") : settle(verify_epay(fields), "易支付");
  if (outcome.settled()) return text_of_answer(kAcknowledged);
  return reply_of(kInternal, outcome.message.empty() ? "支付失败" : outcome.message);
}

CallbackAnswer PaymentCallbacks::epay_return(const std::string& order_number, const GatewayFields& fields) {
  if (!tag_matches(order_number, field_of(fields, "out_trade_no"))) return tag_refused();
  if (has(fields, "sign") && has(fields, "pid")) {
    GatewayFields signed_fields = fields;
    if (!has(signed_fields, "param")) signed_fields["param"] = order_number;
    settle(verify_epay(signed_fields), "易支付");
  }
  return visit_answer(order_number, field_of(fields, "out_trade_no"), {});
}

CallbackAnswer PaymentCallbacks::jump3(const std::string& path_value, const GatewayFields& fields) {
  if (path_value.size() < kOrderNumberLength + kTagLength) return tag_refused();
  const std::string order_number = path_value.substr(0, kOrderNumberLength);
  if (!tag_matches(order_number, path_value.substr(kOrderNumberLength, kTagLength))) return tag_refused();
  const std::string suffix = path_value.substr(kOrderNumberLength + kTagLength);
  std::string acknowledgement;
  Result<PaymentProof> proof = fail(kInternal, "");
  if (has(fields, "sign") && has(fields, "payId")) proof = feiyun_.verify(fields);
  else if (has(fields, "hash")) proof = xunhupay_.verify(fields);
  if (proof && proof->order_number != order_number) return tag_refused();
  if (has(fields, "payId") || has(fields, "hash")) {
    if (settle(proof, has(fields, "payId") ? "飞云" : "虎皮椒").settled()) acknowledgement = kAcknowledged;
  }
  return visit_answer(order_number, {}, acknowledgement);
}

// A return visit (or an unsigned call): shows where the order stands after
// asking its gateway; it never completes an order on its own word.
CallbackAnswer PaymentCallbacks::visit_answer(const std::string& order_number, const std::string& tag,
                                              const std::string& acknowledgement) {
  if (!tag.empty() || order_number.empty()) {
    if (!tag_matches(order_number, tag)) return tag_refused();
  }
  auto order = db_.first_row("SELECT type, status, time_pay FROM orders WHERE order_id=?", {order_number});
  if (!order) return acknowledgement.empty() ? reply_of(kInternal, "未找到订单") : text_of_answer(acknowledgement);
  const std::int64_t status = int_of(*order, "status");
  if (status == kAwaitingPayment || status == kPaying) {
    // Anyone may reload a return address: the gateway is asked once per
    // order in kVisitQuerySeconds, not once per request.
    if (!visit_query_due(order_number) || !confirm_by_query(order_number)) {
      if (!acknowledgement.empty()) return text_of_answer(acknowledgement);
      return reply_of(kInternal, "未查询到付款，若已支付请稍后刷新订单");
    }
  }
  return redirect_to(page_after_payment(int_of(*order, "type"), order_number), acknowledgement);
}

bool PaymentCallbacks::visit_query_due(const std::string& order_number) {
  const std::int64_t now = current_time();
  std::lock_guard lock(visit_mutex_);
  if (visit_queried_at_.size() > 4096)
    std::erase_if(visit_queried_at_, [now](const auto& item) { return now - item.second >= kVisitQuerySeconds; });
  auto [it, fresh] = visit_queried_at_.try_emplace(order_number, now);
  if (fresh) return true;
  if (now - it->second < kVisitQuerySeconds) return false;
  it->second = now;
  return true;
}

CallbackAnswer PaymentCallbacks::alipay_notification(const std::string& i, const GatewayFields& form_fields) {
  const std::string status = field_of(form_fields, "trade_status");
  if (status != "TRADE_SUCCESS" && status != "TRADE_FINISHED") return text_of_answer("error");
  if (i.size() < kOrderNumberLength + kTagLength) return tag_refused();
  const std::string order_number = i.substr(0, kOrderNumberLength);
  if (!tag_matches(order_number, i.substr(i.size() - kTagLength))) return tag_refused();
  Result<PaymentProof> proof = alipay_.verify(form_fields);
  if (proof && proof->order_number != order_number) return tag_refused();
  const ProofOutcome outcome = settle(proof, "支付宝当面付");
  if (outcome.settled()) return text_of_answer(kAcknowledged);
  return reply_of(kInternal, outcome.message.empty() ? "支付失败" : outcome.message);
}

CallbackAnswer PaymentCallbacks::code_pay_result(const std::string& order_number, const std::string& key) {
  if (order_number.empty()) return reply_of(kInternal, "未找到订单号，无效！");
  const std::string kelpay_key = settings_.text("kelpay_key");
  if (key.empty() || kelpay_key.empty() || key.size() != kelpay_key.size() || !digest_equals(key, kelpay_key))
    return reply_of(kInternal, "key校验失败，订单无效！");
  auto order = db_.first_row("SELECT type, status FROM orders WHERE order_id=?", {order_number});
  if (!order || (int_of(*order, "status") != kAwaitingPayment && int_of(*order, "status") != kPaying))
    return reply_of(kInternal, "没有找到指定订单号！");
  const CompletionResult done = fulfilment_.complete_paid_order(order_number, "码支付充值");
  if (done.already_completed || done.not_found) return reply_of(kInternal, "没有找到指定订单号！");
  const std::int64_t type = int_of(*order, "type");
  if (!done.ok) return reply_of(kInternal, (type == kTopUpOrder ? "" : "支付失败") + done.message);
  if (type == kGradeOrder) return redirect_to("/#/about/");
  return reply_of(kOk, "订单支付成功！");
}

bool PaymentCallbacks::is_paid(const std::string& order_number) {
  return db_.first_row("SELECT time_pay FROM orders WHERE order_id=? AND time_pay>0", {order_number}).has_value();
}

bool PaymentCallbacks::confirm_by_query(const std::string& order_number) {
  auto order = db_.first_row("SELECT status, pay_type FROM orders WHERE order_id=?", {order_number});
  if (!order || int_of(*order, "status") != kPaying) return false;
  const std::int64_t pay_type = int_of(*order, "pay_type");
  QueryAnswer answer;
  if (pay_type == kPayXunhupay) {
    answer = xunhupay_.query(order_number);
  } else if (pay_type == kPayAlipayF2F) {
    answer = alipay_.query(order_number);
  } else if (pay_type > kEpayBase && pay_type < kEpayBase + 10000) {
    auto channel = load_epay_channel(db_, pay_type % 10000, false);
    if (!channel) return false;
    answer = epay_.query(*channel, order_number);
  } else {
    return false;  // no query offered by this channel
  }
  if (answer.state != QueryAnswer::State::Paid) return false;
  answer.proof.order_number = order_number;
  const ProofOutcome outcome = proven_.apply(answer.proof, {});
  return outcome.kind == ProofOutcome::Kind::Completed || outcome.kind == ProofOutcome::Kind::AlreadyDone;
}

}  // namespace orvane
