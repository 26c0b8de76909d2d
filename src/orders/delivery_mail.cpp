/*
 * Turns a completed order into a mail and sees that it survives a restart. prepare builds the
 * notice and stores it as JSON through the delivery's own connection, then returns a function that
 * the caller runs after the commit; that function posts the sending to the background worker. The
 * worker sends the mail and deletes the stored row. resume reads rows left by an earlier run and
 * feeds them into the same sending path, so it has to run before new mails are queued.
 */
#include "orders/delivery_mail.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "integrations/mail.h"
#include "integrations/mail_sender.h"
#include "storage/database.h"
#include "storage/instance_locks.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "storage/statuses.h"
#include "util/background_worker.h"
#include "util/clock.h"
#include "util/escaping.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {

namespace {

// The cast is needed because isalnum is undefined for negative char values. The high-bit test
// keeps out letters that a locale may add beyond ASCII.
bool is_ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 && (c & 0x80) == 0; }

// A dot may stand only between other characters: "a.b" passes, while ".a", "a." and "a..b" do not.
// Quoted local parts are refused, since the quote is not among the symbols.
bool plausible_local_part(std::string_view local) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-/=?^_`{|}~.";
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.') return false;
  if (local.find("..") != std::string_view::npos) return false;
  for (char c : local)
    if (!is_ascii_alnum(c) && kSymbols.find(c) == std::string_view::npos) return false;
  return true;
}

// At least two labels are required, so a bare host name is refused. An international domain passes
// only in its ASCII form.
bool plausible_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  const std::vector<std::string> labels = split(domain, ".");
  if (labels.size() < 2) return false;
  for (const std::string& label : labels) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

// The lines of one delivered item, each escaped, joined by <br>.
std::string html_lines(const std::string& text) {
  std::string out;
  // Windows line ends are reduced to one newline first, so no carriage return is left at the end
  // of a line. The split comes before the escaping, which keeps the inserted breaks out of
  // html_escape.
  for (const std::string& line : split(replace_all(text, "\r\n", "\n"), "\n")) {
    if (!out.empty()) out += "<br>";
    out += html_escape(line);
  }
  return out;
}

// What the order delivered: its keys (kept in the order as the taken key
// rows), else the fixed content.
std::vector<std::string> delivered_items(const Json& order) {
  std::vector<std::string> items;
  // Parsing without exceptions yields a discarded value for text that is not JSON. That is no
  // array, so such an order falls through to its fixed content.
  const Json keys = Json::parse(text_of(order, "keys"), nullptr, false);
  if (keys.is_array()) {
    for (const Json& key : keys) {
      // An element may be a key row or a plain string; other kinds, and rows without text, are
      // skipped.
      const std::string text = key.is_object() ? text_of(key, "keys") : key.is_string() ? key.get<std::string>() : "";
      if (!text.empty()) items.push_back(text);
    }
  }
  const std::string data = text_of(order, "data");
  if (items.empty() && !data.empty()) items.push_back(data);
  return items;
}

// The shop's own address from the site address setting, with a scheme and
// without a trailing slash; never from a request.
std::string site_address(const ShopSettings& settings) {
  // A setting of slashes alone ends up empty, and the mail then carries no link.
  std::string address = trim(settings.text("domain"));
  while (!address.empty() && address.back() == '/') address.pop_back();
  if (address.empty()) return {};
  return address.find("://") != std::string::npos ? address : "http://" + address;
}

}  // namespace

// Exactly one @ is accepted. Spaces, commas and line breaks are refused on both sides of it, so
// one address cannot become several recipients. Surrounding blanks are not trimmed here;
// notice_for does that first.
bool plausible_mail_address(std::string_view text) {
  if (text.size() > 254) return false;
  const auto at = text.find('@');
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
  return plausible_local_part(text.substr(0, at)) && plausible_domain(text.substr(at + 1));
}

// Numbers are off only at zero, and text is compared without case or outer blanks, so " False " is
// off but "no" is on. A missing setting arrives as null and leaves the mail on.
bool delivery_mail_on(const Json& setting) {
  if (setting.is_boolean()) return setting.get<bool>();
  if (setting.is_number()) return setting.get<double>() != 0.0;
  if (setting.is_string()) {
    const std::string text = to_lower(trim(setting.get<std::string>()));
    return text != "0" && text != "false" && text != "假";
  }
  return true;
}

// Not escaped, unlike the body: a subject is plain text, and entities would show up literally.
std::string delivery_mail_subject(const DeliveryNotice& notice) { return "订单发货通知：" + notice.goods_name; }

std::string delivery_mail_body(const DeliveryNotice& notice, const std::string& shop_title) {
  std::string delivered;
  // The items are already escaped by html_lines and must not be escaped again below, or their line
  // breaks would show as text.
  for (const std::string& item : notice.delivered) delivered += html_lines(item) + "<br>";
  std::string body = format_text(
      "您好，您在{1}购买的商品已发货。<br><br>订单号：{2}<br>商品：{3}<br>数量：{4}<br><br>发货内容：<br>{5}",
      {html_escape(shop_title), html_escape(notice.order_number), html_escape(notice.goods_name),
       std::to_string(notice.nub), delivered});
  if (!notice.lookup_link.empty())
    body += format_text("<br>查看订单：<a href='{1}'>{1}</a>", {html_escape(notice.lookup_link)});
  body += "<br><br>请妥善保管以上内容。本邮件由系统自动发送，请勿回复。";
  return body;
}

namespace {

// These names are a stored format shared with notice_from_json. Rows written before a restart are
// read after it, so a renamed field would come back empty.
Json notice_to_json(const DeliveryNotice& notice) {
  return Json{{"to", notice.to},           {"to_name", notice.to_name},         {"order_number", notice.order_number},
              {"goods_name", notice.goods_name}, {"nub", notice.nub},        {"delivered", notice.delivered},
              {"lookup_link", notice.lookup_link}};
}

// Reads leniently: text that is no object gives a notice with default values, and entries of
// delivered that are not strings are dropped.
DeliveryNotice notice_from_json(const Json& kept) {
  DeliveryNotice notice;
  if (!kept.is_object()) return notice;
  notice.to = text_of(kept, "to");
  notice.to_name = text_of(kept, "to_name");
  notice.order_number = text_of(kept, "order_number");
  notice.goods_name = text_of(kept, "goods_name");
  notice.nub = int_of(kept, "nub");
  if (kept.contains("delivered") && kept["delivered"].is_array())
    for (const auto& item : kept["delivered"])
      if (item.is_string()) notice.delivered.push_back(item.get<std::string>());
  notice.lookup_link = text_of(kept, "lookup_link");
  return notice;
}

}  // namespace

// Needs the full orders row, since the address, keys and content are read from it. An empty result
// means there is nothing to mail and is not logged as an error.
std::optional<DeliveryNotice> DeliveryMailer::notice_for(Connection& conn, const Json& order) const {
  if (int_of(order, "type") != kGoodsOrder || int_of(order, "status") != kCompleted) return std::nullopt;
  DeliveryNotice notice;
  const std::int64_t user_id = int_of(order, "user_id");
  if (user_id > 0) {
    auto buyer = conn.first_row("SELECT name, mail FROM user WHERE id=?", {user_id});
    if (!buyer) return std::nullopt;
    notice.to = trim(text_of(*buyer, "mail"));
    notice.to_name = text_of(*buyer, "name");
  } else {
    // A guest has no account, so the contact text of the order is tried as the address.
    notice.to = trim(text_of(order, "info"));
  }
  if (!plausible_mail_address(notice.to)) return std::nullopt;
  notice.delivered = delivered_items(order);
  if (notice.delivered.empty()) return std::nullopt;
  notice.order_number = text_of(order, "order_id");
  notice.goods_name = text_of(order, "goods_name");
  notice.nub = int_of(order, "nub");
  const std::string site = site_address(settings_);
  if (!site.empty()) notice.lookup_link = site + "/#/goodsorder?order_id=" + url_encode(notice.order_number);
  return notice;
}

// The returned function must run only after the commit. A rollback takes the queued row with it,
// but could not call back a mail already handed to the worker.
std::function<void()> DeliveryMailer::prepare(Connection& conn, const Json& order) const {
  // Both read now, at the delivery, so a change of settings counts at once.
  if (!delivery_mail_on(settings_.get("delivery_mail")) || !mail_.configured()) return {};
  // Runs inside the delivery's transaction: whatever goes wrong here costs
  // the mail, never the delivery.
  try {
    std::optional<DeliveryNotice> notice = notice_for(conn, order);
    if (!notice) return {};
    std::int64_t queued_id = 0;
    // Kept with the delivery itself: a stop before the send loses nothing.
    // Where instances share a database, the one that queues the mail sends it.
    const std::string kept = notice_to_json(*notice).dump(-1, ' ', false, Json::error_handler_t::replace);
    // Without a database, or if the insert fails, queued_id stays 0 and the mail is still sent,
    // just without a copy that outlives a stop.
    const bool queued =
        db_ != nullptr &&
        (instance_ > 0 ? conn.execute("INSERT INTO delivery_mail_queue (notice, time, sender) VALUES (?,?,?)",
                                      {kept, current_time(), instance_})
                       : conn.execute("INSERT INTO delivery_mail_queue (notice, time) VALUES (?,?)",
                                      {kept, current_time()}));
    if (queued) queued_id = conn.last_insert_id();
    // The notice is captured by value because it is used long after prepare has returned. this is
    // captured too, so the mailer must outlive the worker's tasks.
    return [this, queued_id, notice = std::move(*notice)] {
      worker_.post("发货邮件 " + notice.order_number, [this, queued_id, notice] { send_queued(queued_id, notice); });
    };
  } catch (const std::exception& e) {
    log_error("发货邮件未能生成：订单号 " + text_of(order, "order_id") + "：" + e.what());
    return {};
  }
}

// Sending before deleting means a stop in between repeats the mail at the next resume instead of
// losing it. The row is deleted after a failed send too, so a refused mail is logged once and not
// tried again.
void DeliveryMailer::send_queued(std::int64_t queued_id, const DeliveryNotice& notice) const {
  send(notice);
  if (queued_id > 0 && db_ != nullptr)
    db_->write([queued_id](Connection& conn) {
      return conn.execute("DELETE FROM delivery_mail_queue WHERE id=?", {queued_id});
    });
}

void DeliveryMailer::resume() const {
  if (db_ == nullptr) return;
  std::optional<Json> rows;
  if (db_->kind() == DatabaseKind::Postgres && instance_ > 0) {
    // Rows another claim holds are skipped; once it committed they name a
    // running instance and are not leftovers any more.
    const WriteOutcome claimed = db_->write([&](Connection& conn) {
      // Rows with this instance's own number are taken as leftovers as well, which holds only
      // before this run has queued mails under the same number.
      rows = conn.query("UPDATE delivery_mail_queue SET sender=? WHERE id IN (SELECT id FROM delivery_mail_queue "
                        "WHERE sender=? OR NOT " + InstanceLocks::running("sender") +
                        " ORDER BY id FOR UPDATE SKIP LOCKED) RETURNING id, notice",
                        {instance_, instance_});
      return rows.has_value();
    });
    if (claimed != WriteOutcome::Committed) return;
    // RETURNING promises no order, so sorting by id restores the order of queueing.
    std::sort(rows->begin(), rows->end(), [](const Json& a, const Json& b) { return int_of(a, "id") < int_of(b, "id"); });
  } else {
    rows = db_->query("SELECT id, notice FROM delivery_mail_queue ORDER BY id", {});
  }
  if (!rows) return;
  for (const auto& row : *rows) {
    const std::int64_t id = int_of(row, "id");
    const Json kept = Json::parse(text_of(row, "notice"), nullptr, false);
    const DeliveryNotice notice = notice_from_json(kept);
    worker_.post("发货邮件 " + notice.order_number, [this, id, notice] { send_queued(id, notice); });
  }
}

// Mail settings and shop title are read at sending, so a resumed mail uses the present ones. A
// failure ends in the log and is not reported to the caller.
void DeliveryMailer::send(const DeliveryNotice& notice) const {
  const MailResult sent = send_mail(mail_.settings(), settings_.text("title"), notice.to,
                                    delivery_mail_subject(notice), delivery_mail_body(notice, settings_.text("title")),
                                    notice.to_name);
  if (!sent.ok)
    log_error(format_text("发货邮件发送失败：订单号 {1}，收件人 {2}，原因：{3}",
                          {notice.order_number, notice.to, sent.error}));
}

}  // namespace orvane
