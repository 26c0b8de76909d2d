/*
 * Turns a wish to pay into a pay row with its own amount, and a phone's report of money received
 * back into a paid order. Creating a record checks the channel, takes an amount from the
 * reservations and saves the row; a report finds the row by channel and amount and deletes it. For
 * the shop's own orders that deletion and the order's completion share one write, while other
 * records are posted to their call-back address afterwards. The amount of a saved row is released
 * only after the row's deletion is committed.
 */
#include "payments/code_pay/code_pay.h"

#include <chrono>
#include <thread>

#include "integrations/http_client.h"
#include "integrations/robot_program.h"
#include "payments/channel_admin.h"
#include "payments/code_pay/amount_reservations.h"
#include "payments/code_pay/code_pay_limits.h"
#include "payments/code_pay/phone_heartbeat.h"
#include "payments/gateway.h"
#include "payments/gateway_sign.h"
#include "payments/money_text.h"
#include "payments/proven_payments.h"
#include "storage/database.h"
#include "storage/ini_file.h"
#include "storage/program_settings.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/escaping.h"
#include "util/log.h"
#include "util/random_text.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {

namespace {

constexpr const char* kOffline = "码支付离线，请联系管理员";
constexpr const char* kNoMatch = "匹配订单失败";
constexpr const char* kDatabaseError = "处理失败，数据库错误请联系管理员";
constexpr std::int64_t kRecordLifetime = 300;
// Six tries have five pauses of 500 ms between them, so a dead address costs 2.5 seconds of
// waiting on top of the requests themselves.
constexpr int kCallBackAttempts = 6;
constexpr const char* kChannelBusy = "当前支付渠道繁忙，请稍后再付款";
// insert_record binds its values in this order, id first, so a column added or moved here must be
// changed there too, including in the insert without id.
constexpr const char* kRecordColumns =
    "id, status, type, money, money_pay, time_start, time_out, call_back_url, call_back_info, user_id, client_address";

// with_id puts a consumed record back under its old number; without it the database assigns the id
// and the caller reads it afterwards.
bool insert_record(Connection& conn, const Json& record, bool with_id) {
  SqlParams params{int_of(record, "status"),     text_of(record, "type"),          int_of(record, "money"),
                   int_of(record, "money_pay"),  int_of(record, "time_start"),     int_of(record, "time_out"),
                   text_of(record, "call_back_url"), text_of(record, "call_back_info"), int_of(record, "user_id"),
                   text_of(record, "client_address")};
  if (with_id) {
    params.insert(params.begin(), int_of(record, "id"));
    return conn.execute(std::string("INSERT INTO pay (") + kRecordColumns + ") VALUES (?,?,?,?,?,?,?,?,?,?,?)", params);
  }
  return conn.execute(
      "INSERT INTO pay (status, type, money, money_pay, time_start, time_out, call_back_url, call_back_info, user_id, "
      "client_address) VALUES (?,?,?,?,?,?,?,?,?,?)",
      params);
}

// Amounts one holder keeps out of the pool: pending records and those still
// in their grace period.
std::int64_t amounts_held_by(Database& db, const PayRecordRequest& request, std::int64_t since) {
  if (request.user_id <= 0 && request.client_address.empty()) return 0;
  auto row = request.user_id > 0
                 ? db.first_row("SELECT COUNT(*) AS n FROM pay WHERE user_id=? AND time_out>?", {request.user_id, since})
                 : db.first_row("SELECT COUNT(*) AS n FROM pay WHERE (user_id IS NULL OR user_id=0) AND client_address=? "
                                "AND time_out>?",
                                {request.client_address, since});
  return row ? int_of(*row, "n") : 0;
}

std::string bind_address(const std::string& site, const std::string& key) { return site + "/-" + key; }
// The text is encoded so that a ? or & inside it cannot end the data parameter.
std::string qr_image_of(const std::string& site, const std::string& text) {
  return site + "/api/tool/code?data=" + url_encode(text);
}

}  // namespace

bool CodePay::phone_online() const { return phone_.online(current_time()); }

bool CodePay::heartbeat(const std::string& key) {
  if (!bind_key_matches(key)) return false;
  phone_.beat(current_time());
  return true;
}

std::string CodePay::robot_wxid(std::int64_t n) const { return robot_ ? robot_->account_wxid(n) : std::string(); }

// The empty key is refused first, because with no kelpay_key stored it would equal the setting.
bool CodePay::bind_key_matches(const std::string& key) const {
  const std::string kelpay_key = settings_.text("kelpay_key");
  return !key.empty() && key.size() == kelpay_key.size() && digest_equals(key, kelpay_key);
}

// A dot tells the kinds apart: com.tencent.mm is an app and goes through the phone and pay_app
// checks, while a wxid without a dot is a robot and reads its QR from the ini file.
Result<std::string> CodePay::create_qr_of(const std::string& type) {
  std::string qr;
  if (!type.empty() && type.find('.') == std::string::npos) {
    // A robot's WeChat account collects whatever the phone's state.
    qr = config_ini_.read(type, "配置_机器人收款码");
  } else {
    if (!phone_online()) {
      const std::string url = program_setting(config_ini_, "帮助站点") + "/kelpay-offline.html?qq=" +
                              url_encode(settings_.text("qq")) + "&group=" + url_encode(settings_.text("qq_group"));
      return fail(kInternal, kOffline, Json{{"url", url}, {"msg", kOffline}});
    }
    auto channel = db_.first_row("SELECT open, code FROM pay_app WHERE packages=?", {type});
    if (!channel) return fail(kInternal, "未找到支付方式:" + type);
    if (int_of(*channel, "open") != 1) return fail(kInternal, "当前支付渠道已经关闭，无法支付");
    qr = text_of(*channel, "code");
  }
  // A channel without a stored code falls back to the default image instead of failing.
  if (qr.empty()) qr = kDefaultQrImage;
  return qr;
}

// The checks run before the amount is taken, so an early refusal has nothing to release.
Result<Done> CodePay::create_pay_record(const PayRecordRequest& request) {
  Result<std::string> qr_found = create_qr_of(request.type);
  if (!qr_found) return qr_found.failure();
  const std::string qr = *qr_found;
  if (request.money <= 0) return fail(kInternal, "支付金额错误，无法完成支付");
  if (request.call_back_url.empty()) return fail(kInternal, "参数不全，缺少参数：call_back_url");
  if (request.call_back_info.empty()) return fail(kInternal, "参数不全，缺少参数：call_back_info");

  const std::int64_t now = current_time();
  // Expired records count until their grace ends: with 1800 seconds of grace, a record made at 0
  // expires at 300 and counts until 2100. With a maximum of 3, a holder of three is refused a
  // fourth.
  if (amounts_held_by(db_, request, now - code_pay_grace_seconds(settings_)) >= code_pay_pending_max(settings_))
    return fail(kInternal, "待支付的订单过多，请先完成付款或稍后再试");
  // money stays the price while money_pay is what the buyer is asked for, for example 1000 and
  // 1001 when 1000 was already held.
  const std::int64_t money_pay = amounts_.allocate_unique_amount(request.type, request.money);
  if (money_pay < 0) return fail(kInternal, kChannelBusy);
  Json record{{"id", 0},
              {"status", 1},
              {"type", request.type},
              {"money", request.money},
              {"money_pay", money_pay},
              {"time_start", now},
              {"time_out", now + kRecordLifetime},
              {"call_back_url", request.call_back_url},
              {"call_back_info", request.call_back_info},
              {"user_id", request.user_id},
              {"client_address", request.client_address}};
  std::int64_t id = 0;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    if (!insert_record(conn, record, false)) return false;
    id = conn.last_insert_id();
    return true;
  });
  if (outcome != WriteOutcome::Committed) {
    // No row backs the amount now, so it would stay blocked for other buyers if it were not given
    // back here.
    amounts_.release(request.type, money_pay);
    return fail(kInternal, kDatabaseError);
  }
  return Done{"编辑成功！", Json{{"code", qr}, {"id", id}, {"money", money_pay}, {"time_out", now + kRecordLifetime}}};
}

void CodePay::drop_pay_record(std::int64_t id) {
  std::optional<Json> dropped;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // RETURNING reads type and amount in the statement that deletes the row, so they cannot belong
    // to another state of it. An unknown id commits with nothing dropped and frees nothing.
    auto rows = conn.query("DELETE FROM pay WHERE id=? RETURNING type, money_pay", {id});
    if (!rows) return false;
    dropped = rows->empty() ? std::nullopt : std::optional<Json>((*rows)[0]);
    return true;
  });
  // Released only after the commit: freed earlier, the amount could go to another buyer while this
  // row still exists.
  if (outcome == WriteOutcome::Committed && dropped)
    amounts_.release(text_of(*dropped, "type"), int_of(*dropped, "money_pay"));
}

Result<Done> CodePay::codepay_request(const Json& order, const Json& channel) {
  const std::string type = text_of(channel, "packages");
  const std::string earlier = text_of(order, "pay_id");
  const std::int64_t now = current_time();
  if (!earlier.empty()) {
    // The buyer asked again: the amount already shown stays theirs.
    auto pending = db_.first_row("SELECT id, type, money, money_pay, time_out FROM pay WHERE id=? AND time_out>?",
                                 {to_int64(earlier), now});
    // Channel and price must both be unchanged; an order repriced from 1000 to 1200 needs a new
    // record, since the old amount would no longer pay it.
    if (pending && text_of(*pending, "type") == type && int_of(*pending, "money") == int_of(order, "money")) {
      auto code = create_qr_of(type);
      if (code)
        return Done{"编辑成功！", Json{{"code", *code},
                                   {"id", int_of(*pending, "id")},
                                   {"money", int_of(*pending, "money_pay")},
                                   {"time_out", int_of(*pending, "time_out")}}};
    }
    // Expired rather than deleted, so a payment already under way for the old amount still finds
    // its record during the grace period.
    expire_pay_record(to_int64(earlier));
  }
  const std::string number = text_of(order, "order_id");
  // The signature covers the order number and its price, not the amount shown, because money_pay
  // is not chosen yet.
  const Json info{{"order_id", number}, {"sign", order_callback_sign(settings_, number, int_of(order, "money"))}};
  PayRecordRequest request;
  request.type = type;
  request.money = int_of(order, "money");
  // This word marks the record as the shop's own: report_payment then completes the order itself
  // instead of posting to an address.
  request.call_back_url = "localhost";
  request.call_back_info = info.dump();
  request.user_id = int_of(order, "user_id");
  // A buyer with a user id is counted by that id, so the address is filled in for visitors only.
  if (request.user_id <= 0) request.client_address = text_of(order, "client_address");
  return create_pay_record(request);
}

void CodePay::expire_pay_record(std::int64_t id) {
  const std::int64_t now = current_time();
  // The time_out test leaves an expired record alone: writing now into it would start its grace
  // period again.
  db_.write([&](Connection& conn) { return conn.execute("UPDATE pay SET time_out=? WHERE id=? AND time_out>?", {now, id, now}); });
}

// Works in stages: check key and amount, consume the record in one write, then act on the outcome.
// Inside the job, returning true keeps the deletion, and returning false leaves the record for a
// later report.
Result<Done> CodePay::report_payment(const PaymentReport& report) {
  if (!bind_key_matches(report.key)) return Done{"支付失败"};
  const auto cents = parse_yuan_cents(report.money);
  if (!cents || *cents <= 0) {
    log_error(format_text("匹配订单失败，金额无法识别 packages={1} money={2}", {report.packages, report.money}));
    return Done{kNoMatch};
  }

  // The record is consumed in the write that completes its order: a repeated
  // report finds nothing left to complete. A record expired less than the
  // grace period ago still matches: its amount was not given out again.
  using Kind = ProofOutcome::Kind;
  const std::int64_t since = current_time() - code_pay_grace_seconds(settings_);
  std::optional<Json> record;
  std::optional<Result<Done>> answer;
  ProofOutcome proof_outcome;
  PaymentProof proof;
  AfterCommit after_commit;
  const WriteOutcome written = db_.write([&](Connection& conn) {
    // These live outside the job, so each run clears them; a repeated run would otherwise keep an
    // earlier record, answer or queued work.
    record.reset();
    answer.reset();
    after_commit.clear();
    record = conn.first_row(std::string("SELECT ") + kRecordColumns +
                                " FROM pay WHERE time_out>? AND type=? AND money_pay=? ORDER BY time_out DESC LIMIT 1",
                            {since, report.packages, *cents});
    // An empty record together with a false return is how the code after the write knows that
    // nothing matched.
    if (!record) return false;
    // Zero deleted rows mean the record was consumed elsewhere in the meantime, so this report
    // must not complete it too.
    if (!conn.execute("DELETE FROM pay WHERE id=?", {int_of(*record, "id")}) || conn.changes() != 1) return false;
    // For an outside record the job ends with the deletion; the HTTP calls wait until after the
    // write, so a slow address does not hold the database.
    if (text_of(*record, "call_back_url") != "localhost") return true;

    // With exceptions off, bad JSON gives a value that is not an object, which leaves the order
    // number empty and ends in the failure below.
    const Json info = Json::parse(text_of(*record, "call_back_info"), nullptr, false);
    const std::string order_number = info.is_object() ? json_to_text(info.value("order_id", Json())) : "";
    if (order_number.empty()) {
      answer = fail(kInternal, "未找到订单号，无效！");
      return false;
    }
    // Records of this shop carry the order's own signature; older ones the
    // bind key of their day, void once the key changed.
    const std::string sign = json_to_text(info.value("sign", Json()));
    // The sign is recomputed from money, the price codepay_request signed, not from the reported
    // cents: an order of 1000 paid as 1001 is checked with 1000.
    const bool genuine = sign.empty() ? bind_key_matches(json_to_text(info.value("key", Json())))
                                      : digest_equals(sign, order_callback_sign(settings_, order_number,
                                                                                int_of(*record, "money")));
    if (!genuine) {
      answer = fail(kInternal, "key校验失败，订单无效！");
      return false;
    }
    // The phone's amount is the record's own: the one the payer was asked.
    proof = {order_number, *cents, "codepay-" + std::to_string(int_of(*record, "id")), kChannelCodePay,
             int_of(*record, "money_pay")};
    proof_outcome = proven_.apply_on(conn, proof, "码支付充值", after_commit);
    // Completed, CreditedToBalance and KeptUnmatched commit, so the record is consumed even where
    // the phone gets a failure text. AlreadyDone commits only if apply_on changed something;
    // Failed sets no answer and ends as a database error.
    switch (proof_outcome.kind) {
      case Kind::Completed: answer = Done{"订单支付成功！"}; return true;
      case Kind::CreditedToBalance:
      case Kind::KeptUnmatched: answer = fail(kInternal, proof_outcome.message); return true;
      case Kind::AlreadyDone: answer = fail(kInternal, "没有找到指定订单号！"); return proof_outcome.changed;
      case Kind::Failed: break;
    }
    return false;
  });
  // This test must come first: a failed write can leave record empty, and the next line would then
  // file the report as unmatched money.
  if (written == WriteOutcome::Failed) return fail(kInternal, kDatabaseError);
  if (!record) return keep_unmatched_report(report, *cents);
  if (written != WriteOutcome::Committed) return answer ? *answer : fail(kInternal, kDatabaseError);
  // The amount stays held during the call-back, because the record may have to be put back with
  // it.
  if (text_of(*record, "call_back_url") != "localhost") return call_back_outside(*record);
  amounts_.release(text_of(*record, "type"), int_of(*record, "money_pay"));
  // Work queued by apply_on runs only now that the write is committed.
  for (auto& work : after_commit) work();
  ProvenPayments::log_unsettled(proof, proof_outcome);
  return answer ? *answer : fail(kInternal, kDatabaseError);
}

// Money arrived that no record asked for: kept for the owner to attach or
// credit. The phone repeats a report within the same second: stored once.
Done CodePay::keep_unmatched_report(const PaymentReport& report, std::int64_t cents) {
  const std::int64_t now = current_time();
  // The time is part of the key: 1001 cents reported twice at second 5000 give the same key, while
  // a report at 5001 gets a key of its own.
  const std::string key = std::string(kChannelCodePay) + "|report:" + report.packages + ":" + std::to_string(cents) +
                          ":" + std::to_string(now);
  db_.write([&](Connection& conn) {
    return conn.execute(
        "INSERT INTO unmatched_payment (order_id, user_id, money, trade_no, pay_type, pay_name, status, reason, time) "
        "VALUES ('',0,?,?,?,?,0,?,?) ON CONFLICT DO NOTHING",
        {cents, key, kCodePayBase, report.packages, "码支付到账金额没有匹配的待支付记录", now});
  });
  log_error(format_text("匹配订单失败，没有找到可以支付的订单 packages={1} money={2}，已记入未匹配付款",
                        {report.packages, report.money}));
  return Done{kNoMatch};
}

// The record is already consumed: when every attempt fails it is put back so
// that the phone's next report can try again.
Result<Done> CodePay::call_back_outside(const Json& record) {
  const std::string url = text_of(record, "call_back_url");
  HttpRequestOptions options;
  options.method = "POST";
  options.body = text_of(record, "call_back_info");
  options.headers = {{"Content-Type", "application/json"}};
  options.timeout_seconds = 5;
  options.connect_timeout_seconds = 3;
  // The payment data is posted to the stored address only, not to wherever that address redirects.
  options.follow_redirects = false;
  for (int attempt = 1; attempt <= kCallBackAttempts; ++attempt) {
    if (http_request(url, options).ok) {
      amounts_.release(text_of(record, "type"), int_of(record, "money_pay"));
      return Done{"支付成功"};
    }
    if (attempt < kCallBackAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Saved with its old id and time_out, so the next report can match it while the grace period
  // lasts. The hold was not released meanwhile and needs no new reservation; if saving fails it is
  // freed, since no row backs it any more.
  const WriteOutcome restored = db_.write([&](Connection& conn) { return insert_record(conn, record, true); });
  if (restored != WriteOutcome::Committed) amounts_.release(text_of(record, "type"), int_of(record, "money_pay"));
  log_error("匹配订单失败，回调地址异常 " + url);
  return Done{"匹配订单失败，回调地址异常"};
}

Json CodePay::bind_info(const std::string& site) {
  const std::string key = settings_.ensure_kelpay_key();
  return Json{{"key", key}, {"url", qr_image_of(site, bind_address(site, key))}};
}

Result<Done> CodePay::new_bind_key(const std::string& site) {
  const std::string key = random_letters(32, 2);
  // Once this is stored the old key stops matching, so heartbeats and reports are refused until
  // the phone uses the new one.
  if (!settings_.set_setting("kelpay_key", key)) return fail(kInternal, "信息保存失败！请联系管理员");
  const std::string address = bind_address(site, key);
  return Done{"成功", Json{{"key", key}, {"code", address}, {"url", qr_image_of(site, address)}}};
}

Result<Done> CodePay::set_channel_code(std::int64_t id, const std::string& code) {
  bool found = false;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    if (!conn.execute("UPDATE pay_app SET code=? WHERE id=?", {code, id})) return false;
    // An unknown id updates no row yet still commits; found tells that case from a database error.
    found = conn.changes() == 1;
    return true;
  });
  if (outcome != WriteOutcome::Committed) return fail(kInternal, kDatabaseError);
  if (!found) return fail(kInternal, "数据库异常，请刷新网页重试");
  return Done{"编辑成功！", Json{{"id", id}}};
}

Json CodePay::phone_config() {
  // Built-in channels for when pay_app cannot be read. The group in each pattern is the amount:
  // 微信支付收款(.*?)元 takes 10.01 from 微信支付收款10.01元.
  Json pay = Json::array({
      {{"name", "支付宝"}, {"packages", "com.eg.android.AlipayGphone"}, {"images", ""},
       {"data1", "(\\d+\\.\\d+)元"}, {"data2", "成功收款(.*?)元"}, {"data3", "向你付款(.*?)元"}, {"data4", ""}, {"data5", ""}},
      {{"name", "微信"}, {"packages", "com.tencent.mm"}, {"images", ""},
       {"data1", "微信支付收款(.*?)元"}, {"data2", ""}, {"data3", ""}, {"data4", ""}, {"data5", ""}},
      {{"name", "QQ"}, {"packages", "com.tencent.mobileqq"}, {"images", ""},
       {"data1", "支付(.*?)元"}, {"data2", ""}, {"data3", ""}, {"data4", ""}, {"data5", ""}},
  });
  // A successful read replaces the built-in list even when the table has no rows.
  if (auto rows = db_.query("SELECT name,packages,images,data1,data2,data3,data4,data5 FROM pay_app LIMIT 100"))
    pay = std::move(*rows);
  const std::string help = program_setting(config_ini_, "码支付帮助页面");
  return Json{{"name", "Orvane支付"},
              {"payurl", "pay"},
              {"bindurl", "bind"},
              {"news", "请保持本应用在后台运行，并允许读取通知"},
              {"url", Json::array({{{"name", "使用帮助"}, {"url", help}}})},
              {"pay", std::move(pay)}};
}

}  // namespace orvane
