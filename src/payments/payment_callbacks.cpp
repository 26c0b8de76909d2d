/*
 * Receives what gateways and returning buyers send, and decides whether an order is settled and
 * what to answer. Signed fields go to the first gateway that recognises them, whose proof is
 * passed to proven_. Calls that prove nothing end in visit_answer, which reads the order and, at a
 * limited rate, asks its gateway. The same question is put once more before an unpaid order is
 * closed. Order tags tie a call to its order, but a tag alone does not complete one.
 */
#include "payments/payment_callbacks.h"

#include <vector>

#include "orders/fulfilment.h"
#include "payments/channel_payments.h"
#include "payments/gateway_sign.h"
#include "payments/proven_payments.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/json_store.h"
#include "storage/shop_settings.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/text_format.h"

namespace orvane {

namespace {

// Order number and tag are joined without a separator and cut apart by these lengths. A change to
// either length must be made where the addresses are built too.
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
  // Order types without a page of their own lead to the front page.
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

// A field that is present but empty counts as missing.
bool has(const GatewayFields& fields, const char* name) {
  auto it = fields.find(name);
  return it != fields.end() && !it->second.empty();
}

}  // namespace

CallbackAnswer PaymentCallbacks::tag_refused() const {
  return reply_of(kInternal, "订单校验失败，若成功支付请联系管理员，QQ：" + settings_.text("qq"));
}

bool PaymentCallbacks::tag_matches(const std::string& order_number, const std::string& tag) const {
  if (order_tag_matches(settings_, order_number, tag, false)) return true;
  // Orders begun before tags had a secret of their own carry the bind key's.
  auto order = db_.first_row("SELECT time_new FROM orders WHERE order_id=?", {order_number});
  // The old secret is accepted just for orders whose creation time permits it, which is why the
  // order has to be read. An unknown order number matches nothing.
  return order && legacy_tag_allowed(settings_, int_of(*order, "time_new")) &&
         order_tag_matches(settings_, order_number, tag, true);
}

const Gateway* PaymentCallbacks::sender_of(const GatewayFields& fields) const {
  // The first match wins, so the order of gateways_ matters when two gateways would recognise the
  // same fields.
  for (const Gateway* gateway : gateways_)
    if (gateway->sent_by(fields)) return gateway;
  return nullptr;
}

// A proof found by a notification or a signed return: settled once.
ProofOutcome PaymentCallbacks::settle(const Result<PaymentProof>& proof, const char* gateway) {
  // A refused proof is logged and its reason handed back in the outcome, so callers deal with one
  // type whether the check or the completion failed.
  if (!proof) {
    log_info(format_text("{1}回调未通过校验：{2}", {gateway, proof.failure().message}));
    ProofOutcome refused;
    refused.message = proof.failure().message;
    return refused;
  }
  return proven_.apply(*proof, {});
}

CallbackAnswer PaymentCallbacks::notification(const GatewayFields& fields) {
  const Gateway* sender = sender_of(fields);
  // Without a recognised sender there is no proof, so the call is handled like a buyer's visit and
  // has no acknowledgement to give.
  if (!sender) return visit_answer(field_of(fields, "order_id"), field_of(fields, "out_trade_no"), {});
  // The channel code merely names the gateway in the log here.
  const ProofOutcome outcome = settle(sender->verify(fields), sender->channel_code(0).c_str());
  if (outcome.settled()) return text_of_answer(kAcknowledged);
  return reply_of(kInternal, outcome.message.empty() ? "支付失败" : outcome.message);
}

CallbackAnswer PaymentCallbacks::epay_return(const std::string& order_number, const GatewayFields& fields) {
  if (!tag_matches(order_number, field_of(fields, "out_trade_no"))) return tag_refused();
  GatewayFields signed_fields = fields;
  // The order number was confirmed by its tag just above, so it can stand in for an empty param.
  // The change is made on a copy and leaves the caller's fields alone.
  if (!has(signed_fields, "param")) signed_fields["param"] = order_number;
  // The outcome is not used: the page shown depends on the order as visit_answer then reads it, so
  // a failed proof still leaves the query as a second way.
  if (const Gateway* sender = sender_of(signed_fields))
    settle(sender->verify(signed_fields), sender->channel_code(0).c_str());
  return visit_answer(order_number, field_of(fields, "out_trade_no"), {});
}

CallbackAnswer PaymentCallbacks::jump3(const std::string& path_value, const GatewayFields& fields) {
  // The shortest usable value has 56 characters: 0 to 23 are the order number, 24 to 55 the tag,
  // and the rest is a suffix.
  if (path_value.size() < kOrderNumberLength + kTagLength) return tag_refused();
  const std::string order_number = path_value.substr(0, kOrderNumberLength);
  if (!tag_matches(order_number, path_value.substr(kOrderNumberLength, kTagLength))) return tag_refused();
  const std::string suffix = path_value.substr(kOrderNumberLength + kTagLength);
  std::string acknowledgement;
  if (const Gateway* sender = sender_of(fields)) {
    const Result<PaymentProof> proof = sender->verify(fields);
    // A valid signature proves some payment, not this one. Without this comparison, a proof for
    // one order could be settled from another order's address.
    if (proof && proof->order_number != order_number) return tag_refused();
    if (settle(proof, sender->channel_code(0).c_str()).settled()) acknowledgement = kAcknowledged;
  }
  // The tag is passed empty because it was checked above. The acknowledgement goes along since
  // gateways and buyers use the same address, and a gateway needs its answer even when the visit
  // shows nothing.
  return visit_answer(order_number, {}, acknowledgement);
}

// A return visit (or an unsigned call): shows where the order stands after
// asking its gateway; it never completes an order on its own word.
CallbackAnswer PaymentCallbacks::visit_answer(const std::string& order_number, const std::string& tag,
                                              const std::string& acknowledgement) {
  // A given tag has to match. An empty order number also goes through the check, so such a call is
  // refused rather than looked up.
  if (!tag.empty() || order_number.empty()) {
    if (!tag_matches(order_number, tag)) return tag_refused();
  }
  auto order = db_.first_row("SELECT type, status, time_pay FROM orders WHERE order_id=?", {order_number});
  // A payment already settled is acknowledged even if the order cannot be read.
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
  // The redirect carries the acknowledgement as its body, so a browser follows the address while a
  // gateway can read "success".
  return redirect_to(page_after_payment(int_of(*order, "type"), order_number), acknowledgement);
}

bool PaymentCallbacks::visit_query_due(const std::string& order_number) {
  const std::int64_t now = current_time();
  // Requests share the map, so looking up and setting the time must happen under one lock;
  // otherwise two visits at once could both be let through.
  std::lock_guard lock(visit_mutex_);
  // Above 4096 entries, those past their waiting time are dropped. They would be granted a new
  // query anyway, so the limit stays the same for each order.
  if (visit_queried_at_.size() > 4096)
    std::erase_if(visit_queried_at_, [now](const auto& item) { return now - item.second >= kVisitQuerySeconds; });
  // An existing entry is left unchanged by try_emplace, so the earlier time is still there to
  // compare with.
  auto [it, fresh] = visit_queried_at_.try_emplace(order_number, now);
  if (fresh) return true;
  if (now - it->second < kVisitQuerySeconds) return false;
  // The time moves forward only when a query is granted. Refused visits do not extend the wait.
  it->second = now;
  return true;
}

CallbackAnswer PaymentCallbacks::alipay_notification(const std::string& i, const GatewayFields& form_fields) {
  const std::string status = field_of(form_fields, "trade_status");
  // Other trade states are answered before the order is even looked up, and they change nothing.
  if (status != "TRADE_SUCCESS" && status != "TRADE_FINISHED") return text_of_answer("error");
  if (i.size() < kOrderNumberLength + kTagLength) return tag_refused();
  const std::string order_number = i.substr(0, kOrderNumberLength);
  // The tag is taken from the end here, while jump3 takes it right after the order number. The two
  // agree when the value has exactly 56 characters.
  if (!tag_matches(order_number, i.substr(i.size() - kTagLength))) return tag_refused();
  const Gateway* alipay = gateway_for(gateways_, kPayAlipayF2F);
  if (!alipay) return text_of_answer("error");
  Result<PaymentProof> proof = alipay->verify(form_fields);
  // The order in the address and the order in the signed fields must be the same, as in jump3.
  if (proof && proof->order_number != order_number) return tag_refused();
  const ProofOutcome outcome = settle(proof, "支付宝当面付");
  if (outcome.settled()) return text_of_answer(kAcknowledged);
  return reply_of(kInternal, outcome.message.empty() ? "支付失败" : outcome.message);
}

// A peer's code-pay record paid: the record carried this order's own
// signature (never the shop's keys), and the payment counts once.
CallbackAnswer PaymentCallbacks::code_pay_result(const std::string& order_number, const std::string& sign) {
  if (order_number.empty()) return reply_of(kInternal, "未找到订单号，无效！");
  auto order = db_.first_row("SELECT type, status, money, pay_type FROM orders WHERE order_id=?", {order_number});
  if (!order) return reply_of(kInternal, "没有找到指定订单号！");
  const std::int64_t money = int_of(*order, "money");
  // The expected signature covers the order's stored amount, so a signature made for another price
  // no longer matches.
  if (sign.empty() || !digest_equals(sign, order_callback_sign(settings_, order_number, money)))
    return reply_of(kInternal, "key校验失败，订单无效！");
  const std::int64_t pay_type = int_of(*order, "pay_type");
  // Pay types strictly between the base and the base plus 10000 are code-pay; with other types the
  // order is answered as if it did not exist.
  if (pay_type <= kCodePayBase || pay_type >= kCodePayBase + 10000) return reply_of(kInternal, "没有找到指定订单号！");
  // The report carries no amount or trade number, so the order's own price is used and the trade
  // number stays empty.
  PaymentProof proof{order_number, money, "", kChannelCodePay};
  const ProofOutcome outcome = proven_.apply(proof, "码支付充值");
  const std::int64_t type = int_of(*order, "type");
  switch (outcome.kind) {
    case ProofOutcome::Kind::Completed:
      if (type == kGradeOrder) return redirect_to("/#/about/");
      return reply_of(kOk, "订单支付成功！");
    // A repeated report finds the order already done and gets the not-found text, without a second
    // completion.
    case ProofOutcome::Kind::AlreadyDone: return reply_of(kInternal, "没有找到指定订单号！");
    case ProofOutcome::Kind::Failed: return reply_of(kInternal, "处理失败，数据库错误请联系管理员");
    default: return reply_of(kInternal, (type == kTopUpOrder ? "" : "支付失败") + outcome.message);
  }
}

bool PaymentCallbacks::is_paid(const std::string& order_number) {
  // The payment time decides, not the status, so an order paid but not yet delivered also counts.
  return db_.first_row("SELECT time_pay FROM orders WHERE order_id=? AND time_pay>0", {order_number}).has_value();
}

bool PaymentCallbacks::confirm_by_query(const std::string& order_number) {
  return ask_gateway(order_number) == QueryAnswer::State::Paid;
}

QueryAnswer::State PaymentCallbacks::ask_gateway(const std::string& order_number) {
  using State = QueryAnswer::State;
  auto order = db_.first_row("SELECT status, pay_type FROM orders WHERE order_id=?", {order_number});
  // Just an order in the paying state is asked about. One still awaiting payment gives Unknown,
  // which visit_answer treats as not paid.
  if (!order || int_of(*order, "status") != kPaying) return State::Unknown;
  const std::int64_t pay_type = int_of(*order, "pay_type");
  const Gateway* gateway = gateway_for(gateways_, pay_type);
  // Code-pay: the phone reports, nobody can be asked.
  if (!gateway) return State::Unpaid;
  QueryAnswer answer = gateway->query(order_number, static_cast<int>(pay_type));
  if (answer.state != State::Paid) return answer.state;
  // The proof is bound to the order that was asked about and to the gateway that answered,
  // whatever the query filled in.
  answer.proof.order_number = order_number;
  answer.proof.channel = gateway->channel_code(static_cast<int>(pay_type));
  const ProofOutcome outcome = proven_.apply(answer.proof, {});
  if (outcome.kind == ProofOutcome::Kind::Completed || outcome.kind == ProofOutcome::Kind::AlreadyDone)
    return State::Paid;
  // The gateway says paid, but this order was not completed by it. If the money was settled
  // another way the order counts as unpaid and may be closed; otherwise the state is unknown and
  // it can be tried again.
  return outcome.settled() ? State::Unpaid : State::Unknown;
}

bool PaymentCallbacks::close_after_last_query(const std::string& order_number, bool give_up_unknown) {
  // This is more than a question: if the gateway reports a payment, the order is completed here
  // and must not be closed.
  const QueryAnswer::State state = ask_gateway(order_number);
  if (state == QueryAnswer::State::Paid) return false;
  // A gateway that cannot answer is asked again next minute, for a while.
  if (state == QueryAnswer::State::Unknown && !give_up_unknown) return false;
  // The status is read again because the gateway call takes time, and the order may have been paid
  // or closed meanwhile.
  auto order = db_.first_row("SELECT id FROM orders WHERE order_id=? AND status=?", {order_number, kPaying});
  if (!order) return false;
  bool closed = false;
  db_.write([&](Connection& conn) {
    closed = close_paying_order(conn, int_of(*order, "id"));
    // When the order could not be closed, false makes the write give up its changes.
    return closed;
  });
  return closed;
}

}  // namespace orvane
