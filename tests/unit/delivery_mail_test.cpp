/*
 * Checks which text counts as a mailbox, when the mail is switched on, and how a notice becomes an
 * HTML body and a subject. The first two are tables of inputs with expected answers, and a failure
 * prints the input behind it. The body test puts markup into the notice and the shop name and
 * looks for its escaped form in the result.
 */
#include "orders/delivery_mail.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(DeliveryMailAddress, TakesOnlyPlainMailboxes) {
  struct Case {
    const char* text;
    bool plausible;
  };
  for (const Case& c : {Case{"buyer@example.com", true}, Case{"first.last+tag@mail.example.cn", true},
                        Case{"12345@qq.com", true}, Case{"a_b-c@sub-domain.example.org", true},
                        Case{"", false}, Case{"12345", false}, Case{"QQ 12345", false}, Case{"@example.com", false},
                        Case{"buyer@", false}, Case{"buyer@localhost", false}, Case{"a@b@example.com", false},
                        Case{"buyer @example.com", false}, Case{".buyer@example.com", false},
                        Case{"bu..yer@example.com", false}, Case{"buyer@-example.com", false},
                        Case{"buyer@example..com", false}, Case{"buyer@example.com\r\nRCPT TO:<x@y.z>", false},
                        Case{"<buyer@example.com>", false}, Case{"买家@example.com", false}}) {
    EXPECT_EQ(plausible_mail_address(c.text), c.plausible) << c.text;
  }
  // 250 letters and the 12 of the domain part make 262 characters, so a well-formed address is
  // refused for its length alone.
  EXPECT_FALSE(plausible_mail_address(std::string(250, 'a') + "@example.com"));
}

TEST(DeliveryMailSwitch, OnUnlessTheSettingSaysOff) {
  struct Case {
    Json setting;
    bool on;
  };
  // A missing or empty setting counts as on. Text is compared without regard to case or outer
  // spaces, so " FALSE " turns the mail off.
  for (const Case& c : {Case{Json(), true}, Case{true, true}, Case{"1", true}, Case{1, true}, Case{"", true},
                        Case{false, false}, Case{"0", false}, Case{0, false}, Case{"false", false},
                        Case{" FALSE ", false}}) {
    EXPECT_EQ(delivery_mail_on(c.setting), c.on) << c.setting.dump();
  }
}

TEST(DeliveryMailBody, EscapesWhatTheShopDidNotWrite) {
  DeliveryNotice notice;
  notice.order_number = "2026121400001";
  notice.goods_name = "<i>月卡</i>";
  notice.nub = 2;
  // The line break inside the second item must come out as a br tag, or both lines would run
  // together in HTML.
  notice.delivered = {"KEY<1>", "A&B\nline two"};
  notice.lookup_link = "https://shop.example.com/#/goodsorder?order_id=2026121400001";
  const std::string body = delivery_mail_body(notice, "小店<script>");
  for (const char* raw : {"<i>", "<script>", "KEY<1>", "A&B"}) EXPECT_EQ(body.find(raw), std::string::npos) << raw;
  for (const char* shown : {"&lt;i&gt;月卡&lt;/i&gt;", "小店&lt;script&gt;", "KEY&lt;1&gt;<br>",
                            "A&amp;B<br>line two", "2026121400001", "数量：2",
                            "<a href='https://shop.example.com/#/goodsorder?order_id=2026121400001'>"})
    EXPECT_NE(body.find(shown), std::string::npos) << shown << "\n" << body;
  // The subject is a plain text header, not HTML, so the goods name stays unescaped there.
  EXPECT_EQ(delivery_mail_subject(notice), "订单发货通知：<i>月卡</i>");
}

}  // namespace
}  // namespace orvane
