/*
 * Delivers orders by calling a supplier's API from a background thread. Each pass takes due orders
 * and marks each as being called before its request leaves; the answer then completes it, puts it
 * back for a later retry or hands it to the administrator. Only a request that surely never left
 * is retried, as a repeat could order the goods twice. The order status in the database carries
 * this state, so each update also checks the status it expects. Calls cut off by a stop are handed
 * over before the first delivery of a new run.
 */
#include "orders/docking_delivery.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "integrations/http_client.h"
#include "orders/delivery_mail.h"
#include "storage/instance_locks.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/escaping.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {

namespace {

// One minute, five minutes, half an hour.
constexpr const char* kDefaultRetryDelays = "60,300,1800";
// Orders a payment path did not announce are still found this often.
constexpr std::int64_t kIdleSeconds = 60;
// Bounds one pass. A full batch makes deliver_due return 0, so that the remaining orders follow
// without a wait.
constexpr int kOrdersPerPass = 20;
constexpr const char* kDockingFailed = "API对接失败，请联系管理员";
constexpr const char* kInterruptedRemark = "对接请求发出时程序停止，供货方可能已收到，请核实后手动发货";

}  // namespace

// Blank entries are skipped and values below one second are raised to one: "60, ,0" gives 60 and
// 1. The length of the list is also the number of retries, so an empty list means none.
std::vector<std::int64_t> parse_retry_delays(const std::string& text) {
  std::vector<std::int64_t> delays;
  for (const auto& part : split(text, ",")) {
    const std::string value = trim(part);
    if (!value.empty()) delays.push_back(std::max<std::int64_t>(to_int64(value), 1));
  }
  return delays;
}

std::string fill_docking_text(std::string text, const Json& buyer_parameters, bool json_body) {
  if (!buyer_parameters.is_array()) return text;
  for (const auto& field : buyer_parameters) {
    if (!field.is_object()) continue;
    const std::string name = text_of(field, "name");
    const std::string data = text_of(field, "data");
    // Buyer text is a value, never part of the URL's or body's structure.
    std::string value = json_body ? Json(data).dump(-1, ' ', false, Json::error_handler_t::replace) : url_encode(data);
    // dump adds surrounding quotes, which are cut off because the placeholder is expected inside a
    // JSON string of the template. The text a"b is dumped as "a\"b" and goes in as a\"b.
    if (json_body) value = value.substr(1, value.size() - 2);
    text = replace_all(std::move(text), "<" + name + ">", value);
  }
  return text;
}

DockingAnswer call_docking_api(const std::string& api_type, const std::string& api_url, const std::string& api_data,
                               const std::string& buyer_parameters, const std::string& order_number,
                               long timeout_seconds) {
  // Parameters that are not valid JSON give a discarded value, and fill_docking_text then leaves
  // the templates as they are.
  const Json fields = Json::parse(buyer_parameters, nullptr, false);
  const bool json_body = api_type == "post-json";
  // Order numbers are digits and letters: safe in addresses and bodies alike.
  const auto with_order = [&](std::string text) { return replace_all(std::move(text), "{order_id}", order_number); };
  // The address takes URL encoding whatever the body format is; only the body of post-json is
  // filled with JSON escapes.
  const std::string url = fill_docking_text(with_order(api_url), fields, false);
  HttpRequestOptions options;
  options.timeout_seconds = timeout_seconds;
  if (api_type == "get") {
    options.method = "GET";
  } else if (api_type == "post" || json_body) {
    options.method = "POST";
    options.body = fill_docking_text(with_order(api_data), fields, json_body);
    options.headers.emplace_back("Content-Type", json_body ? "application/json;charset=utf-8"
                                                           : "application/x-www-form-urlencoded");
  } else {
    return {false, "unknown api_type " + api_type};
  }
  HttpResult answer = http_request(url, options);
  if (!answer.ok) {
    // These failures come before any byte of the request is sent. Others, such as a timeout while
    // waiting for the answer, leave open whether the supplier acted.
    const bool never_sent = answer.failure == HttpFailure::Connect || answer.failure == HttpFailure::BadUrl ||
                            answer.failure == HttpFailure::Setup;
    return {false, answer.error, never_sent};
  }
  // The body is cut to 500 bytes because it goes on into the log and possibly the order remarks.
  if (answer.status < 200 || answer.status >= 300)
    return {false, "HTTP " + std::to_string(answer.status) + " " + answer.body.substr(0, 500)};
  return {true, std::move(answer.body)};
}

// Read anew at each failure, so a changed setting counts without a restart. A setting that is
// present replaces the default even if it holds no delay.
std::vector<std::int64_t> DockingDeliveries::retry_delays() const {
  return parse_retry_delays(settings_.contains("docking_retry_delays") ? settings_.text("docking_retry_delays")
                                                                       : kDefaultRetryDelays);
}

// True means committed, not that a row matched: an order whose status has changed meanwhile is
// left alone and still counts as recorded.
bool DockingDeliveries::record_outcome(const std::string& sql, const SqlParams& params) {
  const WriteOutcome outcome = db_.write([&](Connection& conn) { return conn.execute(sql, params); });
  return outcome == WriteOutcome::Committed;
}

// Only an order still delivering completes: the administrator may have
// delivered or deleted it meanwhile. Its delivery mail goes once committed.
bool DockingDeliveries::record_delivery(std::int64_t id, const std::string& data) {
  std::function<void()> mail;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // Clears what an earlier run of this function may have prepared, so no mail is kept from a
    // write that did not commit.
    mail = nullptr;
    // RETURNING * gives the mailer the complete row as just saved, with the new status and content
    // it checks. No row comes back if the order was no longer being called; then no mail is
    // prepared.
    auto done = conn.query("UPDATE orders SET status=?, data=? WHERE id=? AND status=? RETURNING *",
                           {kCompleted, data, id, kDockingCalling});
    if (!done) return false;
    if (!done->empty() && mailer_ != nullptr) mail = mailer_->prepare(conn, (*done)[0]);
    return true;
  });
  if (outcome != WriteOutcome::Committed) return false;
  if (mail) mail();
  return true;
}

// A single thread runs the passes, so the calls of one instance go out one after another. The
// tick's return value is the wait until the next pass.
DockingDeliveries::DockingDeliveries(Database& db, const ShopSettings& settings, const DeliveryMailer* mailer,
                                     std::int64_t instance)
    : db_(db),
      settings_(settings),
      mailer_(mailer),
      instance_(instance),
      thread_({.name = "对接发货异常",
               .threads = 1,
               .tick = [this] { return pass(); },
               .failed_tick_delay = std::chrono::seconds(kIdleSeconds)}) {}

// The flag is reset only while no thread runs. Resetting it during a run would make the next pass
// treat that run's own calls as interrupted.
void DockingDeliveries::start() {
  if (!thread_.running()) interrupted_handed_over_ = false;
  thread_.start();
}

// The handover has to come before deliver_due, which sets the same calling status itself. If it
// throws, the flag stays false and the next pass tries again.
std::chrono::milliseconds DockingDeliveries::pass() {
  if (!interrupted_handed_over_) {
    hand_over_interrupted_calls();
    interrupted_handed_over_ = true;
  }
  return std::chrono::seconds(deliver_due());
}

std::int64_t DockingDeliveries::deliver_due() {
  const std::int64_t now = current_time();
  auto due = db_.query(
      "SELECT id, order_id, goods_id, api_parameter, COALESCE(delivery_attempts, 0) AS attempts FROM orders "
      "WHERE status=? AND COALESCE(delivery_due, 0)<=? ORDER BY id LIMIT ?",
      {kDelivering, now, kOrdersPerPass});
  if (!due) return kIdleSeconds;
  for (const auto& order : *due) {
    // Checked between orders, so a stop waits for at most the call in progress; the rest keep
    // their status for the next run.
    if (thread_.stopping()) return 0;
    attempt(order);
  }
  if (due->size() == static_cast<std::size_t>(kOrdersPerPass)) return 0;
  auto next = db_.first_row("SELECT MIN(COALESCE(delivery_due, 0)) AS due FROM orders WHERE status=?",
                                 {kDelivering});
  // MIN over no rows still returns one row, holding null: nothing is waiting.
  if (!next || (*next)["due"].is_null()) return kIdleSeconds;
  // An order due in 300 seconds gives a wait of 60, one due in 12 gives 12, and one already due
  // gives 1.
  return std::clamp<std::int64_t>(int_of(*next, "due") - current_time(), 1, kIdleSeconds);
}

// A shared database may hold calls that another running instance is still making, so only its own
// and those of stopped instances are taken. They are not repeated, since the supplier may have
// received them.
void DockingDeliveries::hand_over_interrupted_calls() {
  const bool shared = db_.kind() == DatabaseKind::Postgres && instance_ > 0;
  record_outcome(std::string("UPDATE orders SET status=?, data=?, remarks=? WHERE status=?") +
                     (shared ? " AND (delivery_caller=? OR NOT " + InstanceLocks::running("delivery_caller") + ")"
                             : std::string()),
                 shared ? SqlParams{kProcessing, kDockingFailed, kInterruptedRemark, kDockingCalling, instance_}
                        : SqlParams{kProcessing, kDockingFailed, kInterruptedRemark, kDockingCalling});
}

void DockingDeliveries::attempt(const Json& order) {
  const std::int64_t id = int_of(order, "id");
  const std::string number = text_of(order, "order_id");
  auto goods = db_.first_row("SELECT api_type, api_url, api_data FROM goods WHERE id=?",
                                  {int_of(order, "goods_id")});
  // Committed before the request leaves: nothing repeats a call that may have arrived.
  bool calling = false;
  const WriteOutcome marked = db_.write([&](Connection& conn) {
    // Where instances share a database the row names its caller.
    const bool updated = instance_ > 0
                             ? conn.execute("UPDATE orders SET status=?, delivery_caller=? WHERE id=? AND status=?",
                                            {kDockingCalling, instance_, id, kDelivering})
                             : conn.execute("UPDATE orders SET status=? WHERE id=? AND status=?",
                                            {kDockingCalling, id, kDelivering});
    if (!updated) return false;
    // The status condition lets just one caller change the row. Zero changes mean that the order
    // was taken or altered since deliver_due read it, and no request may be sent.
    calling = conn.changes() == 1;
    return true;
  });
  if (marked != WriteOutcome::Committed || !calling) return;
  const long timeout = settings_.contains("docking_timeout") ? static_cast<long>(settings_.integer("docking_timeout")) : 0;
  // An order whose goods are gone counts as never sent, so it passes through the retries before it
  // reaches the administrator.
  const DockingAnswer answer =
      goods ? call_docking_api(text_of(*goods, "api_type"), text_of(*goods, "api_url"), text_of(*goods, "api_data"),
                               text_of(order, "api_parameter"), number, std::max(0L, timeout))
            : DockingAnswer{false, "商品已被删除", true};
  if (answer.delivered) {
    if (!record_delivery(id, answer.body)) log_error("对接结果保存失败，订单号：" + number);
    return;
  }
  const std::int64_t attempts = int_of(order, "attempts") + 1;
  const std::vector<std::int64_t> delays = retry_delays();
  log_error(format_text("对接发货失败（第{1}次），订单号：{2} {3}", {std::to_string(attempts), number, answer.body}));
  // With delays of 60, 300 and 1800 the first three failures wait that long in turn, and the
  // fourth goes to the administrator. The test also keeps the index attempts - 1 inside the list.
  const bool retry = answer.never_sent && attempts <= static_cast<std::int64_t>(delays.size());
  const std::string remark = answer.never_sent ? "对接发货失败，请手动发货"
                                               : "供货方可能已收到请求，请核实后手动发货。供货方应答：" + answer.body;
  // Both updates require the calling status, so an order the administrator has dealt with during
  // the call is not overwritten.
  const bool saved =
      retry ? record_outcome("UPDATE orders SET status=?, delivery_attempts=?, delivery_due=? WHERE id=? AND status=?",
                             {kDelivering, attempts, current_time() + delays[static_cast<std::size_t>(attempts - 1)],
                              id, kDockingCalling})
            : record_outcome("UPDATE orders SET status=?, data=?, remarks=?, delivery_attempts=? WHERE id=? AND status=?",
                             {kProcessing, kDockingFailed, remark, attempts, id, kDockingCalling});
  // The order then keeps the calling status, which deliver_due does not select; the handover of a
  // later start picks it up.
  if (!saved) log_error("对接重试保存失败，订单号：" + number);
}

}  // namespace orvane
