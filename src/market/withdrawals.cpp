/*
 * Moves user balance through a frozen stage until an administrator approves or rejects the payout.
 * A request takes the amount out of user.money, adds it to user.money_frozen and inserts a pending
 * tixian row, all in one write. Handling first claims that row by changing its pending status,
 * then either removes the frozen amount and writes a ledger entry or returns it to the balance.
 * Amounts are whole cents, and each row keeps both the full amount and the payout after the fee.
 * Payout accounts live on the user row and must be set before a request is accepted.
 */
#include "market/withdrawals.h"

#include <utility>
#include <vector>

#include "storage/database.h"
#include "storage/ledger.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/text_format.h"

namespace orvane {

namespace {

// Cap on a user's own history; the query sorts by id descending, so the newest rows are the ones
// kept.
constexpr int kMineRows = 100;
constexpr const char* kNoUser = "没有找到相关用户，数据库异常，请联系管理员";
constexpr const char* kDatabaseTrouble = "数据库异常，请联系管理员";
constexpr const char* kAlreadyHandled = "改提现请求已处理";
constexpr const char* kFrozenShort = "数据异常，用户冻结余额小于提现余额，请联系软件作者";
// The shop page where a user sets payout accounts.
constexpr const char* kAccountsPage = "/#/about/userwithdraw";

// One filled column is enough, so a QR image without an account name counts as a payout method.
bool has_payout_account(const Json& user) {
  for (const char* column : {"tixian_wx", "tixian_ali", "code_wx", "code_ali"})
    if (!text_of(user, column).empty()) return true;
  return false;
}

}  // namespace

// Multiplies before dividing so that cents aren't lost early: 1050 at 3 percent is 1050 * 97 / 100
// = 1018, and the dropped half cent goes to the fee, which becomes 32.
std::int64_t payout_after_fee(std::int64_t money, std::int64_t fee_percent) {
  return money * (100 - fee_percent) / 100;
}

Result<Done> WithdrawalService::set_accounts(const Caller& caller, const PayoutAccounts& accounts) {
  if (!caller.logged_in()) return fail(kLoginNeeded, "请登录后设置");
  // Needed because an UPDATE that matches no row is not an SQL error, so a missing user would
  // otherwise be told the save worked.
  if (!db_.first_row("SELECT id FROM user WHERE id=?", {caller.user_id})) return fail(kInternal, kNoUser);
  std::string error;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // All four columns are replaced together; an account left empty in the input is cleared.
    if (conn.execute("UPDATE user SET tixian_wx=?, tixian_ali=?, code_wx=?, code_ali=? WHERE id=?",
                     {accounts.tixian_wx, accounts.tixian_ali, accounts.code_wx, accounts.code_ali, caller.user_id}))
      return true;
    // Copied while the connection is at hand, because the message is built after the write has
    // ended.
    error = conn.last_error();
    return false;
  });
  if (outcome != WriteOutcome::Committed)
    return fail(kInternal, std::string("用户数据保存失败，数据库异常，请联系管理员") + error);
  return Done{"保存成功"};
}

Result<Json> WithdrawalService::accounts(const Caller& caller) {
  if (!caller.logged_in()) return fail(kLoginNeeded, "请登录后设置");
  // Names just the payout columns, so nothing else from the user row reaches the reply.
  auto row = db_.first_row("SELECT tixian_wx,tixian_ali,code_wx,code_ali FROM user WHERE id=?", {caller.user_id});
  if (!row) return fail(kInternal, kNoUser);
  return std::move(*row);
}

Result<Done> WithdrawalService::request(const Caller& caller, std::int64_t money, const std::string& remarks) {
  if (!caller.logged_in()) return fail(kInvalid, "未登录，请登录后进行提现");
  if (!settings_.boolean("tixian_open")) return fail(kInvalid, "站点未开启提现功能，请联系管理员开启");
  // Both limits are in cents and inclusive: exactly the least or the most amount is accepted.
  const std::int64_t most = settings_.integer("tixian_max");
  const std::int64_t least = settings_.integer("tixian_min");
  if (money > most) return fail(kInvalid, format_text("单次提现金额最多允许：{1}元", {cents_to_yuan(most)}));
  // Nothing (or less) is never a request, whatever the least amount is set to.
  if (money < least || money <= 0)
    return fail(kInvalid, format_text("单次最少提现金额：{1}元", {cents_to_yuan(least)}));

  auto user = db_.first_row("SELECT * FROM user WHERE id=?", {caller.user_id});
  if (!user) return fail(kInternal, "未找到当前用户，请联系管理员");
  const auto short_of_money = [](std::int64_t balance) {
    return fail(kInternal, format_text("余额不足，无法完成提现，剩余余额：{1}", {cents_to_yuan(balance)}));
  };
  // An early answer for the common case. The balance can still change before the write, so the
  // guarded UPDATE below has the final say.
  if (money > int_of(*user, "money")) return short_of_money(int_of(*user, "money"));
  if (!has_payout_account(*user))
    return fail(kInternal, "未设置提现方式，请设置提现方式后进行提现。", Json{{"url", kAccountsPage}});

  // The fee is fixed when the request is made: the resulting payout is stored in the row, so a
  // later change of the setting doesn't alter pending requests.
  const std::int64_t fee = settings_.integer("tixian_poundage");
  std::optional<Failure> refused;
  // The guarded move and the request row commit together: two requests
  // racing one balance cannot both pass, and no amount stays frozen without
  // its request.
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    refused.reset();
    // With a balance of 500, a request for 300 leaves 200 and freezes 300; a second one for 300
    // then matches no row. COALESCE is needed because adding to a NULL frozen balance would give
    // NULL and lose the amount.
    if (!conn.execute("UPDATE user SET money = money - ?1, money_frozen = COALESCE(money_frozen, 0) + ?1 "
                      "WHERE id=?2 AND money >= ?1",
                      {money, caller.user_id}))
      return false;
    // No changed row means the balance no longer covers the amount. It is read again so that the
    // message shows the current figure, not the one from before the write.
    if (conn.changes() != 1) {
      auto now = conn.first_row("SELECT money FROM user WHERE id=?", {caller.user_id});
      refused = short_of_money(now ? int_of(*now, "money") : 0);
      return false;
    }
    // The row stores the full amount next to the payout, and time_out stays 0 until the request is
    // handled.
    return conn.execute(
               "INSERT INTO tixian (user_id, status, money, money_pay, remarks, time_new, time_out) "
               "VALUES (?,?,?,?,?,?,0)",
               {caller.user_id, kWithdrawalPending, money, payout_after_fee(money, fee), remarks, current_time()}) &&
           conn.changes() == 1;
  });
  // A refusal also makes the write return false, so it has to be looked at before the general
  // database error.
  if (refused) return *refused;
  if (outcome != WriteOutcome::Committed) return fail(kInternal, kDatabaseTrouble);
  return Done{"提现申请成功，预计24小时内处理完成，请等待管理员处理"};
}

Result<Json> WithdrawalService::mine(const Caller& caller) {
  if (!caller.logged_in()) return fail(kInvalid, "未登录");
  auto rows = db_.query("SELECT * FROM tixian WHERE user_id=? ORDER BY id DESC", {caller.user_id}, kMineRows);
  if (!rows) return fail(kInternal, "数据库错误，请联系管理员");
  return std::move(*rows);
}

Result<Json> WithdrawalService::list(const WithdrawalFilter& filter) {
  const Failure failed = fail(kInternal, "获取失败，数据库错误请联系管理员");
  std::vector<std::string> conditions;
  SqlParams params;
  // Each filter adds its condition and its parameter together, so placeholders and values stay
  // aligned.
  add_number_filter(filter.user_id, "user_id=?", conditions, params);
  add_number_filter(filter.status, "status=?", conditions, params);
  ListOrder order = filter.order;
  if (order.column.empty()) order.column = "id";
  // The sort order becomes part of the SQL text and can't be bound as a value, so the query runs
  // only if order_tail returns a clause.
  auto tail = order_tail(db_, "tixian", order);
  if (!tail) return failed;
  std::string sql = "SELECT * FROM tixian";
  if (!conditions.empty()) sql += " WHERE " + join_conditions(conditions);
  auto rows = db_.paged_query(sql + " " + *tail, params, filter.page.page, filter.page.limit);
  if (!rows) return failed;
  return std::move(*rows);
}

Result<Json> WithdrawalService::info(std::int64_t id) {
  auto row = db_.first_row("SELECT * FROM tixian WHERE id=?", {id});
  if (!row) return fail(kInternal, "没有找到相关信息");
  auto user = db_.first_row("SELECT * FROM user WHERE id=?", {int_of(*row, "user_id")});
  if (!user) return fail(kInternal, "没有找到提现用户相关信息");
  // The password hash and the personal API key are nobody's business here.
  user->erase("password");
  user->erase("keys");
  Json data = std::move(*row);
  // Derived from the two stored amounts, not from the present fee setting, so it shows the fee
  // this request was charged: 1050 - 1018 = 32.
  data["poundage"] = int_of(data, "money") - int_of(data, "money_pay");
  data["user"] = std::move(*user);
  return data;
}

Result<Done> WithdrawalService::handle(std::int64_t id, bool allow, const std::string& remarks) {
  if (id <= 0) return fail(kInvalid, "审核id错误");
  std::optional<Failure> refused;
  // Records the reason and yields false, letting each check below leave the write with its own
  // message in a single return.
  const auto refuse = [&refused](Failure failure) {
    refused = std::move(failure);
    return false;
  };
  // Everything is decided and moved on the writer, so a second handling of
  // the same request finds it handled and moves nothing.
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    refused.reset();
    auto request = conn.first_row("SELECT * FROM tixian WHERE id=?", {id});
    if (!request) return refuse(fail(kInternal, "未找到要处理提现的订单"));
    const std::int64_t user_id = int_of(*request, "user_id");
    const std::int64_t money = int_of(*request, "money");
    auto user = conn.first_row("SELECT money, money_frozen FROM user WHERE id=?", {user_id});
    if (!user) return refuse(fail(kInternal, "没有找到提现用户相关信息"));
    // The frozen balance covers all of a user's pending requests together, so it may exceed this
    // amount but must not be smaller.
    if (int_of(*user, "money_frozen") < money) return refuse(fail(kInvalid, kFrozenShort));
    // Changing the status comes before moving money: whoever changes the pending row owns the
    // handling, and time_out receives the time of the decision.
    if (!conn.execute("UPDATE tixian SET status=?, remarks=?, time_out=? WHERE id=? AND status=?",
                      {allow ? kWithdrawalApproved : kWithdrawalRejected, remarks, current_time(), id,
                       kWithdrawalPending}))
      return refuse(fail(kInternal, "提现数据保存失败，数据库异常，请联系管理员"));
    if (conn.changes() != 1) return refuse(fail(kInvalid, kAlreadyHandled));
    // Approval only lowers the frozen balance, since the spendable balance was reduced at request
    // time. Rejection gives back the full amount without a fee. From balance 200 and frozen 300,
    // approving 300 leaves 200 and 0, rejecting leaves 500 and 0.
    const char* move = allow ? "UPDATE user SET money_frozen = money_frozen - ?1 WHERE id=?2 AND money_frozen >= ?1 "
                               "RETURNING money"
                             : "UPDATE user SET money_frozen = money_frozen - ?1, money = money + ?1 "
                               "WHERE id=?2 AND money_frozen >= ?1 RETURNING money";
    auto moved = conn.query(move, {money, user_id});
    // An empty result means the frozen balance guard matched no row; returning false gives up the
    // status change along with the move.
    if (!moved || moved->empty()) return refuse(fail(kInternal, "用户数据保存失败，数据库异常，请联系管理员"));
    // Only an approval is entered in the ledger, as the full amount including the fee, with the
    // payout named in the text. The balance comes from RETURNING, so it is the value inside this
    // write.
    if (allow && !write_ledger(conn, user_id, kLedgerWithdraw, -money, int_of((*moved)[0], "money"),
                               format_text("扣除手续费后到账后：{1}",
                                           {cents_to_yuan(int_of(*request, "money_pay"))})))
      return refuse(fail(kInternal, "用户数据保存失败，数据库异常，请联系管理员"));
    return true;
  });
  if (refused) return *refused;
  if (outcome != WriteOutcome::Committed) return fail(kInternal, "提现数据保存失败，数据库异常，请联系管理员");
  return Done{"处理成功"};
}

}  // namespace orvane
