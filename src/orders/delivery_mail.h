#pragma once
// The delivery mail: when a paid order is delivered and its buyer left an
// e-mail address, the buyer is mailed what was delivered. What to mail is
// read inside the completing transaction; the mail goes out from the
// background worker once that transaction has committed, so a slow or
// refusing mail server never holds or undoes a delivery.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane {

class BackgroundWorker;
class Connection;
class Database;
class MailSender;
class ShopSettings;

// What one delivery mail says.
struct DeliveryNotice {
  std::string to;
  std::string to_name;  // the registered buyer's name; empty for guests
  std::string order_number;
  std::string goods_name;
  std::int64_t nub = 0;
  std::vector<std::string> delivered;  // the keys, or the fixed content
  std::string lookup_link;             // empty when the site address is not set
};

// A plain mailbox address (local@domain.tld) a mail server can take as it is.
bool plausible_mail_address(std::string_view text);

// The site setting "delivery_mail": on unless it says 0 / false.
bool delivery_mail_on(const Json& setting);

std::string delivery_mail_subject(const DeliveryNotice& notice);
// The HTML body; every value from the order or the goods is escaped.
std::string delivery_mail_body(const DeliveryNotice& notice, const std::string& shop_title);

class DeliveryMailer {
 public:
  // With db, a mail waits in delivery_mail_queue until it was sent, so a
  // stop with mails still queued loses none (resume sends them). instance:
  // this instance's number when several share a PostgreSQL database (see
  // InstanceLocks); each queued mail names the instance that sends it.
  DeliveryMailer(MailSender& mail, BackgroundWorker& worker, const ShopSettings& settings, Database* db = nullptr,
                 std::int64_t instance = 0)
      : mail_(mail), worker_(worker), settings_(settings), db_(db), instance_(instance) {}

  // Queues the mails a previous run left unsent; call once before serving.
  // Between instances, only mails of instances no longer running are
  // leftovers, and claiming them is one write two instances cannot both win.
  void resume() const;

  // Inside the completing transaction, for an order just saved as
  // delivered: the work that queues its mail, or an empty function when
  // nothing is to be mailed (mail not set up, switched off, no address,
  // nothing delivered yet).
  std::function<void()> prepare(Connection& conn, const Json& order) const;

 private:
  std::optional<DeliveryNotice> notice_for(Connection& conn, const Json& order) const;
  void send(const DeliveryNotice& notice) const;
  // Sends, then forgets the kept copy (queued_id 0: none kept).
  void send_queued(std::int64_t queued_id, const DeliveryNotice& notice) const;

  MailSender& mail_;
  BackgroundWorker& worker_;
  const ShopSettings& settings_;
  Database* db_;
  std::int64_t instance_;
};

}  // namespace orvane
