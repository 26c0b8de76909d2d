#include "payments/top_up.h"

#include <limits>
#include <optional>
#include <vector>

#include "orders/fulfilment.h"
#include "orders/payment.h"
#include "payments/code_pay/amount_reservations.h"
#include "storage/database.h"
#include "storage/ledger.h"
#include "storage/order_limits.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "storage/statuses.h"
#include "users/login_throttle.h"
#include "util/clock.h"
#include "util/order_number.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {

namespace {

constexpr std::int64_t kMinTopUp = 1;
constexpr std::int64_t kMaxTopUp = 9'999'999'999;
constexpr std::int64_t kTopUpLifetime = 600;
// The balance column holds 32 bits; a credit that would pass it is refused
// instead of wrapping.
constexpr std::int64_t kMaxBalance = std::numeric_limits<std::int32_t>::max();

constexpr const char* kCardNotFound = "未找到您的充值卡";
constexpr const char* kCardTrouble = "异常";

Failure card_refused(const std::string& reason) { return fail(kInternal, "充值失败：" + reason); }

std::int64_t setting_or(const ShopSettings& settings, const char* key, std::int64_t fallback) {
  const std::int64_t value = settings.integer(key);
  return value > 0 ? value : fallback;
}

// Wrong card codes are limited like failed logins: per user and, for users
// made only to guess, per address.
LoginThrottle::Limits card_code_limits(const ShopSettings& settings) {
  LoginThrottle::Limits limits;
  limits.per_account = static_cast<int>(setting_or(settings, "refill_fail_user_max", 5));
  limits.per_address = static_cast<int>(setting_or(settings, "refill_fail_address_max", 20));
  limits.window_seconds = setting_or(settings, "refill_fail_minutes", 10) * 60;
  return limits;
}

Json top_up_order_row(std::int64_t user_id, int channel, std::int64_t money, const ShopSettings& settings) {
  const std::int64_t now = current_time();
  Json order = Json::object();
  order["id"] = 0;
  order["order_id"] = make_order_number();
  order["status"] = kAwaitingPayment;
  order["user_id"] = user_id;
  order["goods_id"] = 0;
  order["goods_name"] = "充值" + cents_to_yuan(money) + "元";
  order["nub"] = 1;
  order["money"] = money;
  order["info"] = "";
  order["time_new"] = now;
  order["time_out"] = now + kTopUpLifetime;
  order["time_pay"] = 0;
  order["api_parameter"] = "";
  order["hide"] = format_text("充值余额遇到问题，请联系发卡网管理员，QQ:{1} QQ群:{2}",
                              {settings.text("qq"), settings.text("qq_group")});
  order["keys"] = "";
  order["pay_type"] = channel;
  order["pay_name"] = "";
  order["pay_id"] = "";
  order["type"] = kTopUpOrder;
  order["remarks"] = "";
  order["data"] = "";
  order["goods_type"] = 0;
  return order;
}

}  // namespace

Result<Done> TopUpService::top_up(const Caller& caller, const TopUpRequest& request) {
  if (!caller.logged_in()) return fail(kLoginNeeded, "请登录后充值");
  if (request.channel == kRefillCardChannel) return redeem_card(caller, request.card_code);
  return pay_top_up_order(caller, request.channel, request.money);
}

// A new top-up of an amount replaces the user's unpaid one of that amount
// (and expires its code-pay record) in the transaction that stores the new order.
Result<Done> TopUpService::pay_top_up_order(const Caller& caller, int channel, std::int64_t money) {
  if (money < kMinTopUp || money > kMaxTopUp) return fail(kInvalid, "充值金额不符合要求，请重新输入充值金额");
  Json order = top_up_order_row(caller.user_id, channel, money, settings_);
  const std::int64_t now = current_time();
  bool too_many = false;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    order["id"] = 0;
    // One being paid outside is closed, not deleted: a late payment still finds it.
    auto replaced = conn.query("SELECT id, status, pay_id FROM orders WHERE type=? AND money=? AND user_id=? AND "
                               "(status=? OR status=?)",
                               {kTopUpOrder, money, caller.user_id, kAwaitingPayment, kPaying});
    if (!replaced) return false;
    for (const auto& row : *replaced) {
      if (!close_paying_order(conn, int_of(row, "id")) &&
          !conn.execute("DELETE FROM orders WHERE id=? AND status=?", {int_of(row, "id"), kAwaitingPayment}))
        return false;
      const std::string pay_id = text_of(row, "pay_id");
      if (pay_id.empty()) continue;
      // Its amount stays held through the grace period: the payer may have paid it.
      if (!conn.execute("UPDATE pay SET time_out=? WHERE id=? AND time_out>?", {now, to_int64(pay_id), now}))
        return false;
    }
    // Every type of unpaid order counts (the replaced ones are gone by now),
    // so top-ups of ever new amounts cannot pile up.
    auto unpaid = conn.first_row(kUnpaidOrdersOfUserSql, {caller.user_id, kAwaitingPayment, kPaying});
    if (!unpaid) return false;
    too_many = int_of(*unpaid, "n") >= kMaxUnpaidOrders;
    if (too_many) return false;
    return Database::save(conn, "订单", order, 1);
  });
  if (too_many) return fail(1062, "充值失败 您的未支付订单过多，请先支付或删除部分订单。");
  if (outcome != WriteOutcome::Committed) return fail(kInternal, "充值订单创建失败");
  return payments_.pay(caller, text_of(order, "order_id"), channel);
}

Result<Done> TopUpService::redeem_card(const Caller& caller, const std::string& code) {
  const std::string user_key = std::to_string(caller.user_id);
  const auto limits = card_code_limits(settings_);
  if (card_throttle_.wait_seconds(caller.address, user_key, limits, current_time()) > 0)
    return fail(kInternal, "充值失败：尝试次数过多，请稍后再试");

  bool code_unknown = false;
  auto claimed = claim_card(caller.user_id, code, code_unknown);
  if (!claimed) {
    // A used card's code is not a guess; only codes of no card count.
    if (code_unknown) card_throttle_.record_failure(caller.address, user_key, limits, current_time());
    return claimed.failure();
  }
  card_throttle_.record_success(user_key);
  return Done{"充值成功"};
}

// Marking the card, crediting the balance and the ledger row are one write
// transaction: concurrent redemptions of a card credit once, and a failure
// leaves the card unused and the balance as it was.
Result<std::int64_t> TopUpService::claim_card(std::int64_t user_id, const std::string& code, bool& code_unknown) {
  if (code.empty()) {
    code_unknown = true;
    return card_refused(kCardNotFound);
  }
  std::optional<Failure> refused;
  std::int64_t money = 0;
  auto undo = [&refused](const char* reason) {
    refused = card_refused(reason);
    return false;
  };
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    refused.reset();
    code_unknown = false;
    // One row only, should two cards share a code.
    auto card = conn.query(
        "UPDATE refill_card SET time_out=?1, user_id=?2 WHERE id=(SELECT id FROM refill_card WHERE keys=?3 AND "
        "time_out IS NULL LIMIT 1) AND time_out IS NULL RETURNING money",
        {current_time(), user_id, code});
    if (!card) return undo(kCardTrouble);
    if (card->empty()) {
      code_unknown = !conn.first_row("SELECT id FROM refill_card WHERE keys=? LIMIT 1", {code});
      return undo(kCardNotFound);
    }
    money = int_of((*card)[0], "money");
    auto credited = conn.query("UPDATE user SET money = money + ?1 WHERE id=?2 AND money + ?1 <= ?3 RETURNING money",
                               {money, user_id, kMaxBalance});
    if (!credited) return undo(kCardTrouble);
    if (credited->empty()) {
      if (!conn.first_row("SELECT id FROM user WHERE id=?", {user_id})) return undo("未找到用户");
      return undo(kCardTrouble);
    }
    if (!write_ledger(conn, user_id, kLedgerTopUp, money, int_of((*credited)[0], "money"), "充值卡充值"))
      return undo(kCardTrouble);
    return true;
  });
  if (refused) return *refused;
  if (outcome != WriteOutcome::Committed) return card_refused(kCardTrouble);
  return money;
}

}  // namespace orvane
