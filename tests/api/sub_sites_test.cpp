// Sub-sites: opening and editing, labels, the host name that selects one,
// and the owner as inviter of what happens on it, over real HTTP.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "api_test_support.h"
#include "fake_epay.h"
#include "payment_test_support.h"

namespace orvane::test {
namespace {

// Checks how a buyer opens and edits a sub-site, which labels are accepted, and how the Host
// header of a request selects a sub-site and credits its owner. site() builds a complete valid
// form, open() sends it with the owner's token, and on_host() repeats any call under a chosen host
// name; the results are then read from the oem, user, money and orders tables. The shop is shared
// by the whole suite, so each test uses buyer names and labels of its own and puts changed
// settings back.
constexpr const char* kOpened = "分站开通并重置信息成功！";
constexpr const char* kPatternRefusal = "二级域名只能由：数字 字母 [-]中划线 构成";
constexpr const char* kSystemRefusal = "二级域名不能为空，不能为www等系统域名";

class SubSites : public SharedShopTest {
 protected:
  // The one value a query selects, as text.
  static std::string one_text(const std::string& sql) {
    // The query output ends with a newline, which is stripped so that the result can be compared
    // with a plain value.
    std::string text = sql_text(db(), sql);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  static void SetUpTestSuite() {
    // libcurl's global setup is not guaranteed to be thread-safe in all builds, so it is done once
    // here, ahead of the rest of the suite's setup.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // This static function hides the one in the base class, and GoogleTest calls only the one it
    // finds here. Without this call the shared setup would not run.
    SharedShopTest::SetUpTestSuite();
  }
  static Json site(const std::string& domain, const Json& extra = Json::object()) {
    Json fields = {{"title", "分站" + domain}, {"logo", "/file/logo.png"}, {"qq", "12345"}, {"domain", domain}};
    // Fields in extra replace the defaults of the same name, so a test can blank one field, as
    // with {"qq", ""}, and leave the others valid.
    fields.update(extra);
    return fields;
  }
  static Json open(const Buyer& owner, const Json& fields) { return shop().api("/api/oem/add", fields, owner.token); }
  // A call that names a host, as a browser on that host would.
  static Json on_host(const std::string& host, const std::string& path, const Json& params,
                      const std::string& token = {}) {
    std::vector<std::string> headers = {"Host: " + host};
    // Without a token the header is left out altogether, which makes the call that of a visitor
    // who is not logged in.
    if (!token.empty()) headers.push_back("token: " + token);
    return shop().post(path, params, headers).json();
  }
  // The name goes into the SQL unescaped, so pass only plain names written in the tests.
  static std::int64_t superior_of(const std::string& name) {
    return scalar("SELECT superior_id FROM user WHERE name='" + name + "'");
  }
};

TEST_F(SubSites, OpensOnceAndEditsTheSameRow) {
  EXPECT_EQ(shop().api("/api/oem/add", site("nologin"))["code"], 1061);
  const Buyer owner = make_buyer(shop(), "oemowner1", 0);
  Json first = open(owner, site("first-1"));
  ASSERT_EQ(first["code"], 0) << first.dump();
  EXPECT_EQ(first["message"], kOpened);
  // No id is sent, and still the first row is changed: the server finds the sub-site by its owner.
  // Both the title and the label may change in this way.
  Json second = open(owner, site("second-2", {{"title", "改名"}}));
  ASSERT_EQ(second["code"], 0) << second.dump();
  EXPECT_EQ(second["data"]["id"], first["data"]["id"]);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM oem WHERE user_id=" + std::to_string(owner.id)), 1);
  EXPECT_EQ(one_text("SELECT title || '|' || domain FROM oem WHERE user_id=" + std::to_string(owner.id)),
            "改名|second-2");
}

TEST_F(SubSites, AnOwnerCannotEditAnotherOwnersRowByItsId) {
  const Buyer a = make_buyer(shop(), "oemvictim", 0);
  const Buyer b = make_buyer(shop(), "oemintruder", 0);
  Json opened = open(a, site("victim"));
  ASSERT_EQ(opened["code"], 0);
  // The form names the other owner's row and even the other owner's user id. Both must be ignored
  // for a buyer, so the call succeeds but creates a row for the caller and leaves the other row
  // alone.
  Json taken = open(b, site("intruder", {{"id", opened["data"]["id"]}, {"user_id", a.id}}));
  ASSERT_EQ(taken["code"], 0) << taken.dump();
  EXPECT_NE(taken["data"]["id"], opened["data"]["id"]);
  EXPECT_EQ(one_text("SELECT domain FROM oem WHERE user_id=" + std::to_string(a.id)), "victim");
  EXPECT_EQ(one_text("SELECT domain FROM oem WHERE user_id=" + std::to_string(b.id)), "intruder");
}

TEST_F(SubSites, LabelsAreDnsLabelsInLowerCaseAndNotTheMainSitesNames) {
  const Buyer owner = make_buyer(shop(), "oemlabels", 0);
  struct Case {
    const char* domain;
    int code;
    const char* message;
  };
  // The first five break the pattern: a wrong character, a hyphen at either end, or digits alone.
  // The next four are reserved or empty, and "WWW" and "Admin" show that letter case does not get
  // round the reserved names. Only the last is saved, and it is stored as "my-shop9".
  const Case cases[] = {
      {"a_b", 2002, kPatternRefusal},   {"a.b", 2002, kPatternRefusal},  {"-ab", 2002, kPatternRefusal},
      {"ab-", 2002, kPatternRefusal},   {"123", 2002, kPatternRefusal},  {"api", 2002, kSystemRefusal},
      {"WWW", 2002, kSystemRefusal},    {"Admin", 2002, kSystemRefusal}, {"", 2002, kSystemRefusal},
      {"My-Shop9", 0, kOpened},
  };
  for (const auto& c : cases) {
    Json reply = open(owner, site(c.domain));
    EXPECT_EQ(reply["code"], c.code) << c.domain << " " << reply.dump();
    EXPECT_EQ(reply["message"], c.message) << c.domain;
  }
  EXPECT_EQ(one_text("SELECT domain FROM oem WHERE user_id=" + std::to_string(owner.id)), "my-shop9");

  // The label is acceptable in these three forms, so each refusal must come from the one field
  // that was blanked.
  EXPECT_EQ(open(owner, site("x", {{"title", ""}}))["message"], "分站标题不能为空");
  EXPECT_EQ(open(owner, site("x", {{"qq", ""}}))["message"], "分类客服QQ不能为空");
  EXPECT_EQ(open(owner, site("x", {{"logo", ""}}))["message"], "分类LOGO不能为空");
}

TEST_F(SubSites, TwoOwnersCannotShareALabelInAnyLetterCase) {
  const Buyer a = make_buyer(shop(), "oemabc1", 0);
  const Buyer b = make_buyer(shop(), "oemabc2", 0);
  ASSERT_EQ(open(a, site("abc"))["code"], 0);
  Json clash = open(b, site("ABC"));
  EXPECT_EQ(clash["code"], 2002);
  // The message names "abc" although "ABC" was sent, so the label is put in lower case before it
  // is compared with those taken.
  EXPECT_EQ(clash["message"], "二级域名abc已经存在，请换一个试试");
  // The search for duplicates has to leave out the owner's own row, or nobody could save a
  // sub-site twice under the same label.
  EXPECT_EQ(open(a, site("abc", {{"title", "再次保存"}}))["code"], 0) << "the owner keeps the label";
}

TEST_F(SubSites, GradeBelowTheSettingIsRefusedButTheAdministratorMayOpenOne) {
  const Buyer low = make_buyer(shop(), "oemlowgrade", 0);
  exec("UPDATE user SET grade=1 WHERE id=" + std::to_string(low.id));
  // Requires grade 2 while the buyer has just been set to grade 1, so the buyer's own request
  // falls short.
  ASSERT_EQ(admin("/api/info/set", {{"oem_grade", "2"}})["code"], 0);
  Json refused = open(low, site("lowgrade"));
  // For the administrator user_id does count, unlike in a buyer's form: the row is opened for that
  // buyer, and the grade is not held against it.
  Json by_admin = admin("/api/oem/add", site("lowgrade", {{"user_id", low.id}}));
  // The setting is put back before the replies are judged, because a failing ASSERT leaves the
  // test at once and the later tests would then run with the raised grade.
  ASSERT_EQ(admin("/api/info/set", {{"oem_grade", "1"}})["code"], 0);
  EXPECT_EQ(refused["code"], 2000);
  EXPECT_EQ(refused["message"], "您的等级无法开通分站，请升级后再来");
  ASSERT_EQ(by_admin["code"], 0) << by_admin.dump();
  EXPECT_EQ(scalar("SELECT user_id FROM oem WHERE domain='lowgrade'"), low.id);
}

TEST_F(SubSites, TheHostNameSelectsTheSubSiteAndItsOwnerInvites) {
  const Buyer owner = make_buyer(shop(), "oemhost", 0);
  ASSERT_EQ(open(owner, site("hostshop"))["code"], 0);

  // A visitor on the sub-site's host sees that sub-site, whatever the letter case.
  Json visitor = on_host("HostShop.example.com", "/api/oem/me", Json::object());
  ASSERT_EQ(visitor["code"], 0) << visitor.dump();
  EXPECT_EQ(visitor["data"]["user_id"], owner.id);
  Json info = on_host("hostshop.example.com", "/api/info/info", Json::object());
  // On the sub-site's host the public site information carries the sub-site's title in place of
  // the shop's.
  EXPECT_EQ(info["data"]["title"], "分站hostshop") << info.dump();
  Json main_info = on_host("www.example.com", "/api/info/info", Json::object());
  EXPECT_NE(main_info["data"]["title"], "分站hostshop");

  // Registering there makes the owner the superior; on the main site it does not.
  Json reg = on_host("HOSTSHOP.example.com", "/api/user/register",
                     {{"user", "oeminvitee"}, {"password", "secret1"}, {"qq", "10001"}});
  ASSERT_EQ(reg["code"], 0) << reg.dump();
  EXPECT_EQ(superior_of("oeminvitee"), owner.id);
  ASSERT_EQ(on_host("www.example.com", "/api/user/register",
                    {{"user", "oemmainvisitor"}, {"password", "secret1"}, {"qq", "10001"}})["code"],
            0);
  // A registration on the main site still gets a superior, the user with id 1.
  EXPECT_EQ(superior_of("oemmainvisitor"), 1);

  // The invitee's purchases pay the owner the first-level rebate.
  const std::int64_t goods = insert_row(db(), "goods", {{"sort", 1}, {"name", "分站商品"}, {"price", 1000}, {"type", 2},
                                                        {"stock", 0}, {"min", 1}, {"max", 10}, {"keys", "固定内容"},
                                                        {"price_agency", 0}, {"sold_out", 0}});
  const std::int64_t invitee = scalar("SELECT id FROM user WHERE name='oeminvitee'");
  // A balance of 5000 covers the price of 1000.
  exec("UPDATE user SET money=5000 WHERE id=" + std::to_string(invitee));
  const std::string token = shop().login("oeminvitee", "secret1");
  // Bought without the sub-site's host name, so the rebate must follow from the superior stored at
  // registration and not from where the order is placed.
  Json created = shop().api("/api/goods/buy", {{"goods_id", goods}, {"nub", 1}}, token);
  ASSERT_EQ(created["code"], 0) << created.dump();
  Json paid = shop().api("/api/order/pay", {{"order_id", created["data"]["order_id"]}, {"type", 1}}, token);
  ASSERT_EQ(paid["code"], 0) << paid.dump();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM money WHERE type=3 AND user_id=" + std::to_string(owner.id)), 1);
  EXPECT_GT(scalar("SELECT money FROM user WHERE id=" + std::to_string(owner.id)), 0);
}

TEST_F(SubSites, AVisitorsOrderOnTheSubSiteEarnsTheOwnerTheRebate) {
  const Buyer owner = make_buyer(shop(), "oemguestorders", 0);
  ASSERT_EQ(open(owner, site("guestshop"))["code"], 0);
  // The merchant number and key given here are repeated in the pay_e_app row below; the two must
  // agree, since shop and gateway stand for the two ends of one account.
  FakeEpay gateway("1001", "sub-site-epay-key");
  const std::int64_t channel = insert_row(db(), "pay_e_app", {{"name", "易支付"}, {"images", ""}, {"pid", "1001"},
                                                               {"keys", "sub-site-epay-key"}, {"type", "alipay"},
                                                               {"url", gateway.url() + "/"}, {"open", 1}});
  const std::int64_t goods = add_key_goods(db(), 2000, 2);
  // Placed on the sub-site's host and on the main site, both paid.
  std::vector<std::string> numbers;
  // The same guest purchase is made twice, differing only in the host name. No token is sent, so
  // there is no stored superior and the host alone can point to an owner.
  for (const char* host : {"GuestShop.example.com", "www.example.com"}) {
    Json created = on_host(host, "/api/goods/buy", {{"goods_id", goods}, {"nub", 1}, {"info", "guest@example.com"}});
    ASSERT_EQ(created["code"], 0) << created.dump();
    const std::string number = created["data"]["order_id"];
    // This payment channel is addressed as 20000 plus the id of its pay_e_app row.
    Json paying = pay_order(shop(), "", number, 20000 + channel);
    ASSERT_TRUE(gateway.open_payment_page(paying["data"].value("url", ""))) << paying.dump();
    ASSERT_EQ(gateway.notify(number, "SUB" + number.substr(13)), "success");
    numbers.push_back(number);
  }
  EXPECT_EQ(scalar("SELECT status FROM orders WHERE order_id='" + numbers[0] + "'"), 3);
  // The main-site order must be completed too; otherwise its missing rebate would prove nothing.
  EXPECT_EQ(scalar("SELECT status FROM orders WHERE order_id='" + numbers[1] + "'"), 3);
  // The owner's grade pays 10 % on the one placed on the sub-site only.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM money WHERE type=3 AND user_id=" + std::to_string(owner.id)), 1);
  // 10 % of 2000 is 200. Had the main-site order counted as well, the balance would be 400.
  EXPECT_EQ(scalar("SELECT money FROM user WHERE id=" + std::to_string(owner.id)), 200);
}

TEST_F(SubSites, TheOwnersAddressFollowsTheMode) {
  const Buyer owner = make_buyer(shop(), "oemurl", 0);
  ASSERT_EQ(open(owner, site("urlshop"))["code"], 0);
  Json by_name = on_host("www.shop.example.com", "/api/oem/me", Json::object(), owner.token);
  ASSERT_EQ(by_name["code"], 0) << by_name.dump();
  EXPECT_EQ(by_name["data"]["url"], "http://urlshop.shop.example.com");

  // A numeric address has no name to put a label in front of, so the owner gets a registration
  // link with a code instead.
  Json by_address = on_host("127.0.0.1:" + std::to_string(shop().port()), "/api/oem/me", Json::object(), owner.token);
  const std::string link = by_address["data"]["url"];
  const std::string prefix = "http://127.0.0.1:" + std::to_string(shop().port()) + "/#/reg?sid=";
  // Checks that the link starts with the prefix, and stops the test if not, because the code is
  // cut out below by the prefix's length.
  ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
  // The registration link's code makes the owner the inviter.
  ASSERT_EQ(shop().api("/api/user/register", {{"user", "oemsidvisitor"}, {"password", "secret1"}, {"qq", "10001"},
                                              {"sid", link.substr(prefix.size())}})["code"],
            0);
  EXPECT_EQ(superior_of("oemsidvisitor"), owner.id);

  // With oem_type 1 the owner gets the registration link even on a named host. The setting goes
  // back to 0 before the reply is examined, so a failure there cannot affect later tests.
  ASSERT_EQ(admin("/api/info/set", {{"oem_type", 1}})["code"], 0);
  Json single = on_host("www.shop.example.com", "/api/oem/me", Json::object(), owner.token);
  ASSERT_EQ(admin("/api/info/set", {{"oem_type", 0}})["code"], 0);
  EXPECT_EQ(single["data"]["url"].get<std::string>().rfind("http://www.shop.example.com/#/reg?sid=", 0), 0u);

  const Buyer none = make_buyer(shop(), "oemnone", 0);
  Json missing = shop().api("/api/oem/me", {}, none.token);
  EXPECT_EQ(missing["code"], 1036);
  EXPECT_EQ(missing["message"], "获取失败,您还没有开通分站");
}

TEST_F(SubSites, AdministratorListsSearchesAndDeletes) {
  const Buyer owner = make_buyer(shop(), "oemlisted", 0);
  Json opened = open(owner, site("listedshop", {{"qq", "778899"}}));
  ASSERT_EQ(opened["code"], 0);
  // "7889" is an inner part of "778899", so the search matches partial numbers. The other
  // sub-sites in this suite use "12345", which is why exactly one result is expected.
  Json found = admin("/api/oem/select", {{"qq", "7889"}});
  ASSERT_EQ(found["code"], 0) << found.dump();
  ASSERT_EQ(found["data"]["nub"], 1);
  EXPECT_EQ(found["data"]["list"][0]["domain"], "listedshop");
  EXPECT_EQ(shop().api("/api/oem/select", {}, owner.token)["code"], 2001);
  // An owner may not delete even their own sub-site. This is tried before the administrator's
  // delete, whose count of 1 then shows that the row was still there.
  EXPECT_EQ(shop().api("/api/oem/del", {{"id", opened["data"]["id"]}}, owner.token)["code"], 2001);

  Json removed = admin("/api/oem/del", {{"id", opened["data"]["id"]}});
  EXPECT_EQ(removed["message"], "删除成功");
  EXPECT_EQ(removed["data"]["num"], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM oem WHERE domain='listedshop'"), 0);
}

}  // namespace
}  // namespace orvane::test
