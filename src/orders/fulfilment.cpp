/*
 * Turns a paid order into what the buyer gets: keys, fixed content, a wait for the supplier or the
 * owner, a residual card, a user grade or a credited balance. complete_paid_order does it in one
 * write job: read the order, claim it, reserve stock, deliver by type, save. The order travels
 * through these steps as one Json record, whose fields the deliveries fill in and
 * save_completed_order writes over the provisional state set by the claim. A delivery that returns
 * false undoes the whole job, while wake-ups and mails are collected on the way and run only after
 * the commit.
 */
#include "orders/fulfilment.h"

#include <exception>

#include "catalogue/key_stock.h"
#include "orders/card_settlement.h"
#include "orders/delivery_mail.h"
#include "storage/database.h"
#include "storage/ledger.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "users/grades.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/result.h"
#include "util/text_format.h"

namespace orvane {

namespace {

constexpr const char* kDatabaseTrouble = "数据库异常，请联系管理员";
constexpr const char* kSevere = "严重事故，系统错误，请联系管理员";

// Delivery problems that do not stop the delivery are collected, each ended
// by a backslash, and end up in the order's remarks.
void note(std::string& message, const std::string& problem) { message += problem + "\\"; }

// Writes the columns a completion changes, in one statement.
bool save_completed_order(Connection& conn, const Json& order) {
  // Values come from the record, not the table, so a delivery must set its fields before this
  // call. Fields it leaves alone, such as pay_type, are written back as they were read or as the
  // caller set them.
  const bool saved = conn.execute(
      "UPDATE orders SET status=?, time_pay=?, keys=?, data=?, remarks=?, hide=?, pay_type=?, pay_name=? "
      "WHERE id=?",
      {int_of(order, "status"), int_of(order, "time_pay"), text_of(order, "keys"), text_of(order, "data"),
       text_of(order, "remarks"), text_of(order, "hide"), int_of(order, "pay_type"), text_of(order, "pay_name"),
       int_of(order, "id")});
  // An UPDATE that matches no row still succeeds, so the change count is what shows that the order
  // exists.
  return saved && conn.changes() == 1;
}

// Credits a rebate and records it as one unit: when the ledger row cannot be
// written the credit is taken back, and the purchase goes on without it.
void credit_rebate(Connection& conn, std::int64_t user_id, std::int64_t amount, const char* remarks) {
  // This transaction is opened inside the completion's own write job. Leaving the function without
  // commit() undoes only the rebate, never the purchase around it.
  WriteTransaction rebate(conn);
  if (!rebate.ok()) return;
  // RETURNING gives the balance after the credit, which the ledger row needs, without a second
  // read.
  auto row = conn.first_row("UPDATE user SET money = COALESCE(money, 0) + ? WHERE id=? RETURNING money",
                            {amount, user_id});
  if (!row) return;
  if (!write_ledger(conn, user_id, kLedgerRebate, amount, int_of(*row, "money"), remarks) || !rebate.commit())
    log_error(format_text("返利未能记账，已撤销：用户ID {1}，金额 {2}", {std::to_string(user_id), std::to_string(amount)}));
}

// Two levels of rebates on a purchase; the administrator (id 1) earns none.
void pay_rebates(Connection& conn, std::int64_t first_inviter, std::int64_t money) {
  // The rates belong to the inviter's grade, not the buyer's. The inner join gives no row when the
  // inviter or that grade is missing, and then this level and the next earn nothing.
  static constexpr const char* kInviter =
      "SELECT u.superior_id AS superior_id, g.rebate1 AS rebate1, g.rebate2 AS rebate2 "
      "FROM user u JOIN grade g ON g.id = u.grade WHERE u.id=?";
  if (first_inviter <= 1) return;
  auto first = conn.first_row(kInviter, {first_inviter});
  if (!first) return;
  // Integer division drops the fraction: a rebate1 of 5 on money 1999 credits 9995 / 100 = 99. The
  // second level is worked out from the full purchase money too, not from what the first level
  // received.
  credit_rebate(conn, first_inviter, money * int_of(*first, "rebate1") / 100, "一级返利");
  const std::int64_t second_inviter = int_of(*first, "superior_id");
  if (second_inviter <= 1) return;
  auto second = conn.first_row(kInviter, {second_inviter});
  if (!second) return;
  credit_rebate(conn, second_inviter, money * int_of(*second, "rebate2") / 100, "二级返利");
}

CompletionResult failed(int code, std::string message) {
  CompletionResult result;
  result.code = code;
  result.message = std::move(message);
  return result;
}

// For a grade order goods_id holds the id of the grade bought. It is set whatever the user's
// present grade is, unlike upgrade_grade_by_spend, which only raises.
bool deliver_grade_order(Connection& conn, Json& order, std::string& message) {
  if (!conn.execute("UPDATE user SET grade=? WHERE id=?", {int_of(order, "goods_id"), int_of(order, "user_id")})) {
    message = "用户保存失败";
    return false;
  }
  if (conn.changes() != 1) {
    message = "未找到用户信息";
    return false;
  }
  order["status"] = kCompleted;
  order["time_pay"] = current_time();
  order["keys"] = "";
  order["hide"] = "已经自动为您升级用户等级为：" + text_of(order, "goods_name") + " 刷新后即可查看， 有任何疑问请联系网站客服！";
  if (!save_completed_order(conn, order)) {
    message = "订单保存失败";
    return false;
  }
  return true;
}

bool credit_top_up(Connection& conn, Json& order, const std::string& remark, int& code, std::string& message) {
  const std::int64_t user_id = int_of(order, "user_id");
  const std::int64_t money = int_of(order, "money");
  // One statement credits and returns the new balance. A null result means the statement failed,
  // an empty one that the user does not exist; the two get different messages below.
  auto buyer = conn.query("UPDATE user SET money = COALESCE(money, 0) + ? WHERE id=? RETURNING money, name",
                          {money, user_id});
  // Set before the checks so that each failure return below carries it; only the end of the
  // function resets it to 0.
  code = kInternal;
  // The credit stands only with its ledger row.
  if (!buyer || (!buyer->empty() && !write_ledger(conn, user_id, kLedgerTopUp, money,
                                                  int_of((*buyer)[0], "money"), remark))) {
    log_error(format_text("充值失败，用户ID：{1}，用户名：{2}，充值金额：{3}",
                          {std::to_string(user_id), "", std::to_string(money)}));
    message = "充值失败，请联系管理员处理";
    return false;
  }
  if (buyer->empty()) {
    message = "未找到用户";
    return false;
  }
  order["status"] = kCompleted;
  order["time_pay"] = current_time();
  order["keys"] = "";
  if (!save_completed_order(conn, order)) {
    message = kSevere;
    return false;
  }
  code = 0;
  message.clear();
  return true;
}

}  // namespace

Fulfilment::Fulfilment(Database& db, const GradeCache& grades, const ShopSettings& settings,
                       std::function<void()> docking_due, const DeliveryMailer* mailer)
    : db_(db), grades_(grades), settings_(settings), docking_due_(std::move(docking_due)), mailer_(mailer) {}

std::int64_t claim_payable_order(Connection& conn, std::int64_t order_row_id) {
  // Each pass is a compare-and-set: the update matches only while the row is still in the state
  // tried, so a change count of 1 both wins the order and tells which state it had. kCompleted is
  // provisional here; without the later save, a docking order would stay completed instead of
  // delivering.
  for (std::int64_t from : {kAwaitingPayment, kPaying, kClosed}) {
    if (!conn.execute("UPDATE orders SET status=? WHERE id=? AND status=?", {kCompleted, order_row_id, from}))
      return 0;
    if (conn.changes() == 1) return from;
  }
  return 0;
}

bool close_paying_order(Connection& conn, std::int64_t order_row_id) {
  // The state guard and the read of what the order held are one statement, so a payment that
  // claims the order first leaves nothing to give back here.
  auto closed = conn.query("UPDATE orders SET status=? WHERE id=? AND status=? RETURNING type, goods_id, nub",
                           {kClosed, order_row_id, kPaying});
  if (!closed || closed->empty()) return false;
  const Json& row = (*closed)[0];
  const std::int64_t goods_id = int_of(row, "goods_id");
  if (int_of(row, "type") == kGoodsOrder) {
    // Only automatic-key goods have their stock returned. Goods that no longer exist have none to
    // return, and the order is still closed.
    auto goods = conn.first_row("SELECT type FROM goods WHERE id=?", {goods_id});
    if (goods && int_of(*goods, "type") == static_cast<int>(GoodsType::AutoKeys) &&
        adjust_stock(conn, goods_id, int_of(row, "nub")).code != 0)
      return false;
  }
  // For a residual card order goods_id is the card's id. A card already sold is left untouched, so
  // closing an order cannot put it on sale again.
  if (int_of(row, "type") == kResidualCardOrder &&
      !conn.execute("UPDATE canka SET status=? WHERE id=? AND status!=?", {kCardOnSale, goods_id, kCardSold}))
    return false;
  return true;
}

bool reserve_order_stock(Connection& conn, const Json& order, std::int64_t& stock_left) {
  // This must be the state from before the claim. claim_payable_order changes only the table row,
  // so the record the caller read earlier still holds it; a record read again after the claim
  // would skip the reservation.
  const std::int64_t status = int_of(order, "status");
  if ((status != kAwaitingPayment && status != kClosed) || int_of(order, "type") != kGoodsOrder) return true;
  const std::int64_t goods_id = int_of(order, "goods_id");
  const std::int64_t nub = int_of(order, "nub");
  // Guarded decrement: concurrent payments cannot take the stock below zero.
  auto taken = conn.query("UPDATE goods SET stock = stock - ?1 WHERE id=?2 AND type=?3 AND stock >= ?1 RETURNING stock",
                          {nub, goods_id, static_cast<int>(GoodsType::AutoKeys)});
  if (taken && !taken->empty()) return true;
  // No row was updated, which means either too little stock or goods without counted stock; this
  // read tells them apart. With stock 3 and nub 5 the update matches nothing, stock_left becomes 3
  // and the order is refused, while goods of another type pass.
  auto goods = conn.first_row("SELECT type, stock FROM goods WHERE id=?", {goods_id});
  if (!goods || int_of(*goods, "type") != static_cast<int>(GoodsType::AutoKeys)) return true;
  stock_left = int_of(*goods, "stock");
  return false;
}

bool Fulfilment::deliver_goods_order(Connection& conn, Json& order, int& code, std::string& message,
                                     AfterCommit* after_commit) const {
  const std::int64_t goods_id = int_of(order, "goods_id");
  auto goods = conn.first_row("SELECT type, keys, api_type, api_url, api_data FROM goods WHERE id=?", {goods_id});
  if (!goods) {
    // Nothing could be delivered: the payment is undone rather than half kept.
    code = kInternal;
    message = "未找到此订单的商品，请联系管理员";
    return false;
  }
  const std::int64_t nub = int_of(order, "nub");
  const std::int64_t money = int_of(order, "money");
  const std::int64_t user_id = int_of(order, "user_id");
  Json delivered = Json::array();
  order["data"] = "";
  switch (static_cast<GoodsType>(int_of(*goods, "type"))) {
    case GoodsType::AutoKeys: {
      // Keys are taken inside the transaction, so any later failure in this completion puts them
      // back.
      TakenKeys taken = take_keys(conn, goods_id, nub);
      if (!taken.ok) {
        code = taken.code;
        message = taken.message;
        return false;
      }
      delivered = std::move(taken.keys);
      order["status"] = kCompleted;
      break;
    }
    case GoodsType::FixedContent:
      order["data"] = text_of(*goods, "keys");
      order["status"] = kCompleted;
      break;
    case GoodsType::ApiDocking:
      // Paid now; the docking worker calls the supplier once this commits.
      order["status"] = kDelivering;
      // Calling an empty std::function throws, so it is queued only when one was given.
      if (after_commit != nullptr && docking_due_) after_commit->push_back(docking_due_);
      break;
    default:
      // Remaining types wait in this state for the owner to deliver by hand.
      order["status"] = kProcessing;
      break;
  }
  order["time_pay"] = current_time();
  // The replace handler matters: by default dump() throws on text that is not valid UTF-8, and one
  // odd key would stop a paid delivery.
  order["keys"] = int_of(*goods, "type") == static_cast<int>(GoodsType::AutoKeys)
                      ? delivered.dump(-1, ' ', false, Json::error_handler_t::replace)
                      : std::string();
  // The sales figure is only a statistic, so a failure is logged and the delivery goes on.
  if (!conn.execute("UPDATE goods SET sales = COALESCE(sales, 0) + ? WHERE id=?", {nub, goods_id}))
    log_error("销量更新失败，商品ID：" + std::to_string(goods_id));

  std::string problems;
  std::string buyer_name = user_id == 0 ? "游客" : "";
  if (user_id > 0) {
    // The spend is added first and returned, so the grade check below already counts this
    // purchase.
    auto buyer = conn.query(
        "UPDATE user SET money_exp = COALESCE(money_exp, 0) + ? WHERE id=? "
        "RETURNING name, grade, superior_id, money_exp",
        {money, user_id});
    if (!buyer) {
      note(problems, "用户保存数据库异常");
    } else if (buyer->empty()) {
      note(problems, format_text("未找到用户ID:{1}", {std::to_string(user_id)}));
    } else {
      const Json& row = (*buyer)[0];
      buyer_name = text_of(row, "name");
      upgrade_grade_by_spend(conn, user_id, int_of(row, "money_exp"), int_of(row, "grade"));
      pay_rebates(conn, int_of(row, "superior_id"), money);
    }
  } else {
    // A visitor's order placed on a sub-site earns its owner the rebates.
    pay_rebates(conn, int_of(order, "inviter_id"), money);
  }
  order["remarks"] = problems.empty() ? std::string("正常") : problems;
  if (!save_completed_order(conn, order)) {
    log_error(format_text("用户{1}购买商品{2}订单号{3}金额{4}，出现异常",
                          {buyer_name, text_of(order, "goods_name"), text_of(order, "order_id"),
                           std::to_string(money)}));
    code = kInternal;
    message = kSevere;
    return false;
  }
  // Only automatic keys fill this array; for the other goods types it is still empty here.
  write_delivery_record(conn, delivered, user_id, buyer_name, text_of(order, "info"), goods_id,
                        text_of(order, "goods_name"), text_of(order, "order_id"));
  // Collected now, sent once the delivery has committed.
  if (after_commit != nullptr && mailer_ != nullptr)
    if (auto mail = mailer_->prepare(conn, order)) after_commit->push_back(std::move(mail));
  code = 0;
  message = text_of(order, "remarks");
  return true;
}

bool Fulfilment::deliver_residual_card_order(Connection& conn, Json& order, std::string& message) const {
  const std::int64_t card_id = int_of(order, "goods_id");
  auto card = conn.first_row("SELECT status, keys, user_name, user_qq FROM canka WHERE id=?", {card_id});
  if (!card) {
    message = "未找到残卡订单";
    return false;
  }
  // An early answer for a card plainly sold. The guarded update further down is what decides who
  // gets the card.
  if (int_of(*card, "status") == kCardSold) {
    message = "残卡订单已经完成支付";
    return false;
  }
  const std::int64_t paid_at = current_time();
  order["status"] = kFrozen;
  order["time_pay"] = paid_at;
  // Stored as an array with one entry, so the order's keys column holds a JSON list as it does for
  // automatic keys.
  order["keys"] = Json::array({Json{{"id", card_id}, {"goods_id", card_id}, {"keys", text_of(*card, "keys")},
                                    {"time", paid_at}}})
                      .dump(-1, ' ', false, Json::error_handler_t::replace);
  // The numbers are argument positions, not reading order: {1} is the platform contact from the
  // settings, although it appears last in the text.
  order["hide"] = format_text(
      "<b>卖家名：{2}  卖家QQ：{3}</br>售后可在24小时内申</b>请请尽快检验卡密是否正常，如有问题，请及时联系卖家，"
      "若您无法联系卖家，请点击[申请售后]按钮，并联系平台：<b>平台客服QQ：{1}<b>",
      {settings_.text("qq"), text_of(*card, "user_name"), text_of(*card, "user_qq")});
  // Only the order that holds the card's reservation buys it: a late payment
  // of an expired order cannot take a card released to another buyer.
  if (!conn.execute("UPDATE canka SET status=?1, time_money_hide=?2, pay_time=?3, order_id='' WHERE id=?4 AND "
                    "status=?5 AND (order_id=?6 OR COALESCE(order_id,'')='')",
                    {kCardSold, next_full_hour(paid_at + 86400), paid_at, card_id, kCardReserved,
                     text_of(order, "order_id")})) {
    message = "残卡保存失败";
    return false;
  }
  // No match means the card is no longer reserved or is reserved by another order. The claim of
  // this order is then rolled back with the rest.
  if (conn.changes() != 1) {
    message = "残卡订单已经完成支付";
    return false;
  }
  if (!save_completed_order(conn, order)) {
    message = "订单保存失败";
    return false;
  }
  return true;
}

bool Fulfilment::complete_by_type(Connection& conn, Json& order, const std::string& top_up_remark, int& code,
                                  std::string& message, AfterCommit* after_commit) const {
  // The card and grade deliveries return no code of their own, so this value stands for their
  // failures; goods and top-up orders set theirs.
  code = kInternal;
  switch (int_of(order, "type")) {
    case kGoodsOrder:
      return deliver_goods_order(conn, order, code, message, after_commit);
    case kTopUpOrder:
      return credit_top_up(conn, order, top_up_remark, code, message);
    case kResidualCardOrder:
      if (!deliver_residual_card_order(conn, order, message)) return false;
      break;
    case kGradeOrder:
      if (!deliver_grade_order(conn, order, message)) return false;
      break;
    default:
      message = "订单类型错误";
      return false;
  }
  code = 0;
  return true;
}

CompletionResult Fulfilment::complete_paid_order(const std::string& order_number,
                                                 const std::string& top_up_remark) const {
  AfterCommit after_commit;
  CompletionResult result;
  // Runs on the writer thread; a failed completion undoes everything it did.
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // Both outer variables are reset first, so nothing from an earlier run of the job can remain
    // if it is run again.
    after_commit.clear();
    result = failed(kInternal, kDatabaseTrouble);  // unless the job runs to its end
    auto order = conn.first_row("SELECT * FROM orders WHERE order_id=?", {order_number});
    if (!order) {
      result = failed(kInternal, "未找到订单");
      result.not_found = true;
      return false;
    }
    const std::int64_t status = int_of(*order, "status");
    // The state check comes first because claim_payable_order would also accept a closed order,
    // which this path does not complete. The order is returned as it was read.
    if ((status != kAwaitingPayment && status != kPaying) || claim_payable_order(conn, int_of(*order, "id")) == 0) {
      result = CompletionResult{};
      result.already_completed = true;
      result.order = std::move(*order);
      return false;
    }
    std::int64_t stock_left = 0;
    if (!reserve_order_stock(conn, *order, stock_left)) {
      result = failed(kInternal, format_text("手慢了，商品库存仅剩{1}，请重新下单", {std::to_string(stock_left)}));
      return false;
    }
    result = CompletionResult{};
    if (!complete_by_type(conn, *order, top_up_remark, result.code, result.message, &after_commit)) {
      // A failure must not carry code 0, which callers read as success.
      if (result.code == 0) result.code = kInternal;
      return false;
    }
    result.ok = true;
    result.order = std::move(*order);
    return true;
  });
  // This replaces whatever the job stored: it may have set ok before the commit itself failed.
  if (outcome == WriteOutcome::Failed) return failed(kInternal, kDatabaseTrouble);
  if (outcome == WriteOutcome::Committed)
    for (auto& work : after_commit) work();
  return result;
}

// Takes the grade before the first one whose threshold is above the spend, so thresholds must rise
// along the list. With thresholds 0, 1000 and 5000, a spend of 1200 stops at 5000 and earns the
// second grade, and exactly 1000 earns it too. The first grade's threshold is not checked: it is
// the floor.
std::int64_t grade_for_spend(const Json& grades, std::int64_t money_exp) {
  if (!grades.is_array() || grades.empty()) return 0;
  for (std::size_t i = 1; i < grades.size(); ++i) {
    if (int_of(grades[i], "money") > money_exp) return int_of(grades[i - 1], "id");
  }
  return int_of(grades.back(), "id");
}

void Fulfilment::upgrade_grade_by_spend(Connection& conn, std::int64_t user_id, std::int64_t money_exp,
                                        std::int64_t grade) const {
  const std::int64_t earned = grade_for_spend(grades_.rows(), money_exp);
  // Grades are ranked by id, so a higher id must mean a higher grade. The update repeats the test
  // against the stored value.
  if (earned <= grade) return;
  conn.execute("UPDATE user SET grade=?1 WHERE id=?2 AND COALESCE(grade, 0) < ?1", {earned, user_id});
}

std::int64_t next_full_hour(std::int64_t t) {
  if (t == 0) t = current_time();
  // A time exactly on the hour moves on a whole hour: 7200 gives 10800, as does 7201.
  return t + 3600 - (t % 3600);
}

}  // namespace orvane
