// The delivery mail: buyers who left an address are mailed what was
// delivered, after the delivery committed; a refusing mail server costs the
// mail, never the delivery.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "../unit/order_test_support.h"
#include "api_test_support.h"
#include "fake_epay.h"
#include "fake_smtp.h"
#include "fake_supplier.h"
#include "integrations/mail_sender.h"
#include "orders/delivery_mail.h"
#include "storage/records.h"
#include "util/background_worker.h"
#include "util/strings.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

constexpr int kMailWaitMs = 60000;
constexpr const char* kSite = "https://shop.example.com";

// Changes the site settings while the shop is stopped, then starts it again.
void edit_web_conf(Shop& shop, const Json& changes) {
  shop.stop();
  edit_settings_document(shop, "WebConf", changes);
  ASSERT_TRUE(shop.start()) << shop.output();
}

// The delivered items as the order record keeps them: key texts, else the
// fixed content.
std::vector<std::string> delivered_of(const Json& order) {
  std::vector<std::string> items;
  const Json keys = Json::parse(order.value("keys", ""), nullptr, false);
  if (keys.is_array())
    for (const Json& key : keys) items.push_back(key.value("keys", ""));
  if (items.empty()) items.push_back(order.value("data", ""));
  return items;
}

std::string lookup_link(const std::string& order_number) {
  return std::string(kSite) + "/#/goodsorder?order_id=" + order_number;
}

}  // namespace

// ----- over HTTP: registered buyers paying from their balance ---------------

class DeliveryMail : public SharedShopTest {
 protected:
  static void SetUpTestSuite() {
    SharedShopTest::SetUpTestSuite();
    smtp_ = std::make_unique<FakeSmtp>();
    epay_ = std::make_unique<FakeEpay>("1001", "epayMerchantKey");
    epay_channel_ = insert_row(db(), "pay_e_app",
                               {{"name", "易支付"}, {"images", ""}, {"pid", "1001"}, {"keys", "epayMerchantKey"},
                                {"type", "alipay"}, {"url", epay_->url() + "/"}, {"open", 1}});
    edit_web_conf(shop(), {{"mail_smtp", "127.0.0.1"}, {"mail_port", std::to_string(smtp_->port())},
                           {"mail_id", "shop@example.com"}, {"mail_password", "mailpass"}, {"domain", kSite}});
  }
  static void TearDownTestSuite() {
    SharedShopTest::TearDownTestSuite();
    epay_.reset();
    smtp_.reset();
  }
  void TearDown() override { smtp_->refuse_mail(false); }

  static std::string unique(const std::string& prefix) { return prefix + std::to_string(++counter_); }

  // Goods of the type (1 keys, 2 fixed content) the buyer then buys.
  static std::int64_t add_goods(int type, int keys) {
    const std::string name = unique("mailgoods");
    const std::int64_t id = insert_row(db(), "goods",
                                       {{"sort", 1}, {"name", name}, {"price", 100}, {"price_agency", 0},
                                        {"stock", keys}, {"type", type}, {"sold_out", 0}, {"min", 1}, {"max", 10},
                                        {"keys", "第一行 <内容>\n第二行 & 更多"}, {"hide", ""}, {"api_parameter", ""}});
    for (int i = 0; i < keys; ++i)
      insert_row(db(), "keys", {{"goods_id", id}, {"keys", "KEY-" + name + "-" + std::to_string(i)}, {"time", 0}});
    return id;
  }

  // A buyer with the mail address, who buys nub of the goods from the
  // balance; the order number.
  static std::string buy(const std::string& mail, std::int64_t goods, std::int64_t nub,
                         const Json& extra = Json::object()) {
    Buyer buyer = make_buyer(shop(), unique("mailbuyer"), 100000);
    EXPECT_GT(buyer.id, 0);
    exec("UPDATE user SET mail='" + mail + "' WHERE id=" + std::to_string(buyer.id));
    Json params = {{"goods_id", goods}, {"nub", nub}};
    params.update(extra);
    Json created = shop().api("/api/goods/buy", params, buyer.token);
    EXPECT_EQ(created["code"], 0) << created;
    const std::string number = created["data"].value("order_id", "");
    Json paid = shop().api("/api/order/pay", {{"order_id", number}, {"type", 1}}, buyer.token);
    EXPECT_EQ(paid["code"], 0) << paid;
    return number;
  }

  static Json order_row(const std::string& number) {
    Json rows = sql_rows(db(), "SELECT * FROM orders WHERE order_id='" + number + "'");
    return rows.empty() ? Json() : rows[0];
  }

  static std::unique_ptr<FakeSmtp> smtp_;
  static std::unique_ptr<FakeEpay> epay_;
  static inline std::int64_t epay_channel_ = 0;
  static inline int counter_ = 0;
};

std::unique_ptr<FakeSmtp> DeliveryMail::smtp_;
std::unique_ptr<FakeEpay> DeliveryMail::epay_;

TEST_F(DeliveryMail, BuyerIsMailedWhatWasDelivered) {
  struct Case {
    int type;
    int keys;
    std::int64_t nub;
  };
  for (const Case& c : {Case{1, 3, 2}, Case{2, 0, 1}}) {
    SCOPED_TRACE("goods type " + std::to_string(c.type));
    const std::size_t before = smtp_->messages().size();
    const std::string mail = unique("buyer") + "@example.com";
    const std::string number = buy(mail, add_goods(c.type, c.keys), c.nub);
    const Json order = order_row(number);
    ASSERT_EQ(order.value("status", 0), 3) << order;

    ASSERT_TRUE(smtp_->wait_for(before + 1, kMailWaitMs));
    const std::vector<SmtpMessage> messages = smtp_->messages();
    ASSERT_EQ(messages.size(), before + 1);
    const SmtpMessage& sent = messages.back();
    EXPECT_EQ(sent.recipients, std::vector<std::string>{mail});
    const std::string body = sent.body();
    EXPECT_NE(body.find(number), std::string::npos) << body;
    EXPECT_NE(body.find(lookup_link(number)), std::string::npos) << body;
    const std::vector<std::string> delivered = delivered_of(order);
    EXPECT_EQ(delivered.size(), static_cast<std::size_t>(c.nub));
    for (const std::string& item : delivered) {
      // Mailed as text: markup in the content is escaped, lines kept.
      const std::string shown = replace_all(
          replace_all(replace_all(replace_all(item, "&", "&amp;"), "<", "&lt;"), ">", "&gt;"), "\n", "<br>");
      EXPECT_NE(body.find(shown), std::string::npos) << shown << "\n" << body;
    }
  }
}

// A mail still waiting when the shop stops is kept and sent after the next start.
TEST_F(DeliveryMail, AMailStillQueuedAtAStopIsSentAfterTheStart) {
  const std::size_t before = smtp_->messages().size();
  buy(unique("kept") + "@example.com", add_goods(2, 0), 1);
  ASSERT_TRUE(smtp_->wait_for(before + 1, kMailWaitMs));
  // Sent mails leave nothing behind.
  for (int i = 0; i < 100 && scalar("SELECT COUNT(*) FROM delivery_mail_queue") != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM delivery_mail_queue"), 0);

  // What a stop leaves of a mail the worker had not sent yet.
  shop().stop();
  const Json notice{{"to", "late@example.com"}, {"to_name", "late"}, {"order_number", "1700000000000KEPTMAIL0001"},
                    {"goods_name", "kept goods"}, {"nub", 1}, {"delivered", Json::array({"KEPT-KEY-1"})},
                    {"lookup_link", ""}};
  insert_row(db(), "delivery_mail_queue", {{"notice", notice.dump()}, {"time", 1700000000}});
  ASSERT_TRUE(shop().start()) << shop().output();
  ASSERT_TRUE(smtp_->wait_for(before + 2, kMailWaitMs));
  const SmtpMessage sent = smtp_->messages().back();
  EXPECT_EQ(sent.recipients, std::vector<std::string>{"late@example.com"});
  EXPECT_NE(sent.body().find("KEPT-KEY-1"), std::string::npos) << sent.body();
  for (int i = 0; i < 100 && scalar("SELECT COUNT(*) FROM delivery_mail_queue") != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM delivery_mail_queue"), 0);
}

// A guest pays through a gateway; the contact left with the order is the address.
TEST_F(DeliveryMail, GuestIsMailedAtTheContactAddress) {
  const std::size_t before = smtp_->messages().size();
  Json created =
      shop().api("/api/goods/buy", {{"goods_id", add_goods(1, 2)}, {"nub", 1}, {"info", " guest@example.com "}});
  ASSERT_EQ(created["code"], 0) << created;
  const std::string number = created["data"].value("order_id", "");
  Json paying = shop().api("/api/order/pay", {{"order_id", number}, {"type", 20000 + epay_channel_}});
  ASSERT_EQ(paying["code"], 0) << paying;
  ASSERT_TRUE(epay_->open_payment_page(paying["data"].value("url", ""))) << paying;
  EXPECT_EQ(order_row(number).value("status", 0), 2);
  ASSERT_EQ(epay_->notify(number, "EPMAIL" + number), "success");

  ASSERT_TRUE(smtp_->wait_for(before + 1, kMailWaitMs));
  const SmtpMessage sent = smtp_->messages().back();
  EXPECT_EQ(sent.recipients, std::vector<std::string>{"guest@example.com"});
  const std::string body = sent.body();
  EXPECT_NE(body.find(number), std::string::npos) << body;
  EXPECT_NE(body.find(lookup_link(number)), std::string::npos) << body;
  const std::vector<std::string> delivered = delivered_of(order_row(number));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_NE(body.find(delivered[0]), std::string::npos) << body;
}

// Docking orders the supplier delivers, and manual ones the administrator
// delivers, are mailed when that delivery is done, not at the payment.
TEST_F(DeliveryMail, OrdersDeliveredLaterAreMailedWhenDone) {
  FakeSupplier supplier({200}, "SUPPLIED-CARD-77");
  const Json fields = {{"api_parameter", Json::array({{{"name", "账号"}, {"data", "abc"}}}).dump()}};
  struct Case {
    int type;
    std::string api_url;
    std::string by_hand;  // what the administrator delivers; empty: the supplier delivers
  };
  for (const Case& c : {Case{3, supplier.url("/deliver?account=<账号>"), ""}, Case{5, "", "手动发货内容-55"}}) {
    SCOPED_TRACE("goods type " + std::to_string(c.type));
    const std::int64_t goods =
        insert_row(db(), "goods", {{"sort", 1}, {"name", unique("later")}, {"type", c.type}, {"price", 100},
                                   {"stock", 999}, {"min", 1}, {"max", 10}, {"sold_out", 0}, {"hide", ""},
                                   {"api_type", "get"}, {"api_url", c.api_url}, {"api_parameter", "账号"}});
    const std::size_t before = smtp_->messages().size();
    const std::string mail = unique("later") + "@example.com";
    const std::string number = buy(mail, goods, 1, fields);
    if (!c.by_hand.empty()) {
      EXPECT_EQ(order_row(number).value("status", 0), 7);
      Json edited = admin("/api/order/edit", {{"id", order_row(number)["id"]}, {"status", 3}, {"data", c.by_hand}});
      EXPECT_EQ(edited["code"], 0) << edited;
    }
    ASSERT_TRUE(smtp_->wait_for(before + 1, kMailWaitMs));
    const SmtpMessage sent = smtp_->messages().back();
    EXPECT_EQ(sent.recipients, std::vector<std::string>{mail});
    const std::string body = sent.body();
    EXPECT_NE(body.find(number), std::string::npos) << body;
    EXPECT_NE(body.find(c.by_hand.empty() ? "SUPPLIED-CARD-77" : c.by_hand), std::string::npos) << body;
    EXPECT_EQ(order_row(number).value("status", 0), 3);
  }
}

TEST_F(DeliveryMail, RefusedMailLeavesTheDeliveryDone) {
  smtp_->refuse_mail(true);
  const std::size_t before = smtp_->messages().size();
  const std::string number = buy(unique("refused") + "@example.com", add_goods(1, 1), 1);
  ASSERT_TRUE(smtp_->wait_for_refused(1, kMailWaitMs));

  const Json order = order_row(number);
  EXPECT_EQ(order.value("status", 0), 3) << order;
  EXPECT_EQ(delivered_of(order).size(), 1u);
  EXPECT_FALSE(delivered_of(order)[0].empty());
  EXPECT_EQ(smtp_->messages().size(), before);

  // The failure is logged with the order, without the account's password.
  std::string output;
  for (int i = 0; i < 600 && output.find("发货邮件发送失败：订单号 " + number) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    output = shop().output();
  }
  EXPECT_NE(output.find("发货邮件发送失败：订单号 " + number), std::string::npos) << output;
  EXPECT_EQ(output.find("mailpass"), std::string::npos);
}

// ----- in process: the switch and contacts that are no address ------------
// The settings change between deliveries here without a restart, and the
// orders complete through Fulfilment itself, as a proven payment does.

class DeliveryMailCompletion : public testing_support::OrderShop {
 protected:
  void SetUp() override {
    OrderShop::SetUp();
    mail.configure({"127.0.0.1", smtp.port(), "shop@example.com", ""});
    settings.set("domain", kSite);
    worker.start();
  }

  // A guest order with this contact, completed as paid; its number.
  std::string guest_order(const std::string& contact) {
    const std::string address = "10.0.1." + std::to_string(++guests_);
    Result<Json> placed = orders.create(visitor(address.c_str()), NewOrder{kKeysGoods, 1, contact, ""});
    EXPECT_TRUE(placed.ok()) << (placed ? "" : placed.failure().message);
    if (!placed) return {};
    const std::string number = placed->at("order_id").get<std::string>();
    EXPECT_TRUE(mailing.complete_paid_order(number).ok);
    return number;
  }

  FakeSmtp smtp;
  MailSender mail;
  BackgroundWorker worker;
  DeliveryMailer mailer{mail, worker, settings};
  Fulfilment mailing{db, grades, settings, {}, &mailer};
  int guests_ = 0;
};

// Mails go out one after another in the order of the deliveries, so once the
// last one arrived any earlier one would have too.
TEST_F(DeliveryMailCompletion, NoMailWhenSwitchedOffOrTheContactIsNoAddress) {
  struct Case {
    Json setting;  // null: not set
    const char* contact;
  };
  for (const Case& c : {Case{Json(), "QQ 12345"}, Case{Json(), "guest@localhost"}, Case{"0", "off@example.com"},
                        Case{false, "off@example.com"}}) {
    if (c.setting.is_null()) settings.erase("delivery_mail");
    else settings.set("delivery_mail", c.setting);
    const std::string number = guest_order(c.contact);
    EXPECT_EQ(int_of(order_row(number), "status"), 3) << c.contact;
  }
  settings.set("delivery_mail", "1");
  guest_order("last@example.com");
  ASSERT_TRUE(smtp.wait_for(1, kMailWaitMs));
  const std::vector<SmtpMessage> messages = smtp.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].recipients, std::vector<std::string>{"last@example.com"});
}

}  // namespace orvane::test
