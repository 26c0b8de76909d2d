// Administration of the payment channels and the list of channels offered
// to buyers, over real HTTP.
#include <gtest/gtest.h>

#include <algorithm>

#include "api_test_support.h"
#include "payment_test_support.h"

namespace orvane::test {
namespace {

// Drives the channel administration over HTTP and checks each change in the reply, in the stored
// row or settings, and in the list offered to buyers. The usual path is an add through the admin
// call, the id taken from its reply, then a look at the database or at a list read with some other
// token. Most tests leave their rows and settings behind, so they look for their own ids and types
// instead of comparing whole lists, and those that depend on a switch set it first.
class ChannelAdmin : public SharedShopTest {
 protected:
  // An empty token asks as a visitor. In these tests type 1 stands for a purchase and type 2 for a
  // top-up. A bad code is recorded without stopping the test, and the list is still read from the
  // reply.
  static Json offered(const std::string& token, int type = 1) {
    const Json reply = shop().api("/api/pay/select", {{"type", type}}, token);
    EXPECT_EQ(reply["code"], 0) << reply.dump();
    return reply["data"]["list"];
  }
  // Keeps the order of the reply; the checks on the first and last offered type rely on it.
  static std::vector<std::int64_t> types_of(const Json& list) {
    std::vector<std::int64_t> types;
    for (const auto& item : list) types.push_back(item["type"].get<std::int64_t>());
    return types;
  }
  static bool has(const std::vector<std::int64_t>& types, std::int64_t type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  }
};

// One run of the shared add, edit, switch and delete sequence. `kept_column` must name a field
// present in `add`, because the value sent there is also the value expected after the edit.
struct TableCase {
  const char* prefix;
  const char* table;
  Json add;
  const char* kept_column;  // a column the edit does not send, kept from the stored row
};

TEST_F(ChannelAdmin, AddEditSwitchAndDeleteARowOfEachTable) {
  // Both cases add their row already open. The Epay one therefore has to bring `keys`: opening
  // such a row without them is refused with 2002.
  const TableCase cases[] = {
      {"/api/Kelpay", "pay_app",
       {{"name", "支付宝"}, {"packages", "com.example.pay"}, {"data1", "(\\d+\\.\\d+)元"}, {"open", true}},
       "packages"},
      {"/api/Epay", "pay_e_app",
       {{"name", "易付"}, {"pid", "2002"}, {"keys", "merchantKey9"}, {"type", "wxpay"},
        {"url", "https://pay.example.com/"}, {"open", true}},
       "keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string prefix = c.prefix;
    const std::string table = c.table;
    const Json added = admin(prefix + "/add", c.add);
    ASSERT_EQ(added["code"], 0) << added.dump();
    EXPECT_EQ(added["message"], "添加成功！");
    const std::int64_t id = added["data"]["id"];
    const std::string row = "SELECT * FROM " + table + " WHERE id=" + std::to_string(id);
    ASSERT_EQ(sql_rows(db(), row).size(), 1u);

    // The same path edits when an id is sent. With just a name beside it, the kept column and
    // `open` must both survive, so a missing `open` is not taken as false.
    const Json edited = admin(prefix + "/add", {{"id", id}, {"name", "改名"}});
    EXPECT_EQ(edited["message"], "编辑成功！") << edited.dump();
    Json stored = sql_rows(db(), row)[0];
    EXPECT_EQ(stored["name"], "改名");
    EXPECT_EQ(stored[c.kept_column], c.add[c.kept_column]);
    EXPECT_EQ(stored["open"], 1);

    const Json closed = admin(prefix + "/open", {{"id", id}, {"open", false}});
    EXPECT_EQ(closed["data"], (Json{{"num", 1}, {"open", false}})) << closed.dump();
    EXPECT_EQ(sql_rows(db(), row)[0]["open"], 0);
    // The switch also takes the text 真 for true: the reply carries a real boolean and the row
    // stores 1.
    EXPECT_EQ(admin(prefix + "/open", {{"id", id}, {"open", "真"}})["data"]["open"], true);
    EXPECT_EQ(sql_rows(db(), row)[0]["open"], 1);

    const Json deleted = admin(prefix + "/del", {{"id", id}});
    EXPECT_EQ(deleted["data"]["num"], 1) << deleted.dump();
    EXPECT_TRUE(sql_rows(db(), row).empty());
  }
}

TEST_F(ChannelAdmin, EpayAddressLosesItsTrailingSlash) {
  // Neither `keys` nor `open` is sent, and the row is still accepted; the key is demanded when a
  // row is to be open.
  const Json added = admin("/api/Epay/add", {{"name", "易付"}, {"url", "https://epay.example.com/"}});
  ASSERT_EQ(added["code"], 0) << added.dump();
  const std::int64_t id = added["data"]["id"];
  EXPECT_EQ(sql_rows(db(), "SELECT url FROM pay_e_app WHERE id=" + std::to_string(id))[0]["url"],
            "https://epay.example.com");
}

TEST_F(ChannelAdmin, ChannelsAreChangedOnlyByTheAdministrator) {
  const Buyer buyer = make_buyer(shop(), "chanbuyer1", 0);
  // One body serves all four paths. The token belongs to a real buyer, so the refusal is about who
  // calls, and 2001 is expected whether or not row 1 exists.
  for (const char* path : {"/api/Kelpay/add", "/api/Epay/add", "/api/Kelpay/del", "/api/Epay/open"}) {
    const Json refused = shop().api(path, {{"id", 1}, {"name", "x"}, {"open", false}}, buyer.token);
    EXPECT_EQ(refused["code"], 2001) << path << refused.dump();
  }
}

TEST_F(ChannelAdmin, CodePayListShowsTheDefaultQrForAnAppWithoutOne) {
  const Json added = admin("/api/Kelpay/add", {{"name", "无码"}, {"packages", "com.example.noqr"}});
  const std::int64_t id = added["data"]["id"];
  // Read without a token, as a visitor would.
  const Json reply = shop().api("/api/Kelpay/select");
  ASSERT_EQ(reply["code"], 0) << reply.dump();
  // Without this flag the loop would pass silently if the new app were missing from the list.
  bool found = false;
  for (const auto& row : reply["data"]["list"]) {
    if (row["id"] != id) continue;
    found = true;
    EXPECT_FALSE(row["code"].get<std::string>().empty());
  }
  EXPECT_TRUE(found);
}

TEST_F(ChannelAdmin, EpayMerchantKeyIsShownOnlyToTheAdministrator) {
  const Json added = admin("/api/Epay/add", {{"name", "易付K"}, {"pid", "3003"}, {"keys", "secretEpayKey"}});
  const std::int64_t id = added["data"]["id"];
  const Buyer buyer = make_buyer(shop(), "chanbuyer2", 0);
  // Fetches the list afresh for each token and returns a copy of the row, as the reply ends with
  // the call. A missing row is reported as a failure together with the whole reply.
  auto row_seen_by = [&](const std::string& token) {
    const Json reply = shop().api("/api/Epay/select", {}, token);
    for (const auto& row : reply["data"]["list"])
      if (row["id"] == id) return row;
    ADD_FAILURE() << reply.dump();
    return Json::object();
  };
  // For a visitor and a buyer the field must be absent, not merely blank, while `pid` stays
  // visible.
  for (const std::string& token : {std::string(), buyer.token}) {
    const Json row = row_seen_by(token);
    EXPECT_EQ(row["pid"], "3003") << row.dump();
    EXPECT_FALSE(row.contains("keys")) << row.dump();
  }
  EXPECT_EQ(row_seen_by(admin_token())["keys"], "secretEpayKey");
}

TEST_F(ChannelAdmin, GatewaySettingsRoundTripForTheAdministratorOnly) {
  const Json set = admin("/api/pay3/set", {{"hpj_appid", "app77"}, {"hpj_key", "hpjSecret77"}});
  ASSERT_EQ(set["code"], 0) << set.dump();
  EXPECT_EQ(set["message"], "设置成功");
  const Json got = admin("/api/pay3/get");
  ASSERT_EQ(got["code"], 0) << got.dump();
  EXPECT_EQ(got["data"]["hpj_appid"], "app77");
  EXPECT_EQ(got["data"]["hpj_key"], "hpjSecret77");
  // This address was not part of the form sent above, yet it comes back with the settings. Just
  // its ending is compared.
  EXPECT_TRUE(got["data"]["feiyun_res"].get<std::string>().ends_with("/order/feiyun/res")) << got.dump();
  // The merge is stored, not only in memory.
  EXPECT_EQ(settings_document(shop(), "PayConf")["hpj_key"], "hpjSecret77");

  const Buyer buyer = make_buyer(shop(), "chanbuyer3", 0);
  for (const std::string& token : {std::string(), buyer.token}) {
    const Json read = shop().api("/api/pay3/get", {}, token);
    EXPECT_NE(read["code"], 0);
    // Searching the whole reply text finds the key under whatever field it might appear.
    EXPECT_EQ(read.dump().find("hpjSecret77"), std::string::npos);
    EXPECT_NE(shop().api("/api/pay3/set", {{"hpj_key", "stolen"}}, token)["code"], 0);
  }
  // Read again as administrator after both attempts, to show that neither overwrote the key.
  EXPECT_EQ(admin("/api/pay3/get")["data"]["hpj_key"], "hpjSecret77");
}

TEST_F(ChannelAdmin, OfferedChannelsFollowTheCallerAndTheSwitches) {
  // The switch and its key go in one form, since a gateway is not opened with an empty key. All
  // the secrets here and below end in Secret88, so a single search of the offered list covers
  // them.
  ASSERT_EQ(admin("/api/pay3/set", {{"hpj_open", true},
                                    {"hpj_name", "虎皮椒"},
                                    {"hpj_images", "/img/hpj.png"},
                                    {"hpj_key", "hpjSecret88"},
                                    {"zfb_open", false},
                                    {"zfb_private_key", "zfbSecret88"}})["code"],
            0);
  // An offered row's type is its id plus an offset for its table: an app with id 5 appears as
  // 10005, an Epay row with id 5 as 20005. Equal ids in the two tables thus stay distinct.
  const std::int64_t app = admin("/api/Kelpay/add", {{"name", "码付"}, {"packages", "com.example.code"},
                                                     {"open", true}})["data"]["id"];
  const std::int64_t site = admin("/api/Epay/add", {{"name", "易付开"}, {"images", "/img/e.png"},
                                                    {"keys", "epaySecret88"}, {"open", true}})["data"]["id"];
  const std::int64_t closed_site = admin("/api/Epay/add", {{"name", "易付关"}, {"open", false}})["data"]["id"];
  const Buyer buyer = make_buyer(shop(), "chanbuyer4", 0);

  // These checks must come before the `band` call at the end, which makes the code-pay app appear.
  const Json visitor_list = offered("");
  const auto visitor = types_of(visitor_list);
  EXPECT_FALSE(has(visitor, 1));
  EXPECT_TRUE(has(visitor, 2));
  EXPECT_FALSE(has(visitor, 3));
  EXPECT_FALSE(has(visitor, 10000 + app));  // the phone of a fresh shop has never reported in
  EXPECT_TRUE(has(visitor, 20000 + site));
  EXPECT_FALSE(has(visitor, 20000 + closed_site));
  EXPECT_FALSE(has(visitor, 10));
  for (const auto& item : visitor_list) {
    // Exactly name, images and type, so no other column or setting travels with a channel.
    EXPECT_EQ(item.size(), 3u) << item.dump();
    if (item["type"] == 2) EXPECT_EQ(item, (Json{{"name", "虎皮椒"}, {"images", "/img/hpj.png"}, {"type", 2}}));
    if (item["type"] == 20000 + site) EXPECT_EQ(item["name"], "易付开");
  }
  EXPECT_EQ(visitor_list.dump().find("Secret88"), std::string::npos);

  const auto paying = types_of(offered(buyer.token));
  // Stops here on an empty list, because `front()` on an empty vector is undefined.
  ASSERT_FALSE(paying.empty());
  EXPECT_EQ(paying.front(), 1);
  EXPECT_FALSE(has(paying, 10));

  // Type 1, payment from the balance, leads the list for a purchase and is missing for a top-up.
  // Type 10 is the reverse: it closes the buyer's top-up list and is not offered to a visitor.
  const auto topping_up = types_of(offered(buyer.token, 2));
  EXPECT_FALSE(has(topping_up, 1));
  ASSERT_FALSE(topping_up.empty());
  EXPECT_EQ(topping_up.back(), 10);
  EXPECT_FALSE(has(types_of(offered("", 2)), 10));

  // Once the phone reports in, its open code-pay channels are offered.
  ASSERT_EQ(shop().api("/api/Kelpay/band", {{"key", web_setting(shop(), "kelpay_key")}})["message"], "true");
  EXPECT_TRUE(has(types_of(offered("")), 10000 + app));
}

TEST_F(ChannelAdmin, AGatewayIsNotSwitchedOnWithoutItsSecrets) {
  struct Case {
    Json values;
    const char* field;
    const char* open_key;
  };
  // The tested secret is sent blank instead of left out, so a value saved earlier cannot satisfy
  // the check. In the second case the private key is filled in and a single space counts as empty,
  // so the refusal names the public key.
  const Case cases[] = {
      {{{"hpj_open", true}, {"hpj_key", ""}}, "hpj_key", "hpj_open"},
      {{{"zfb_open", true}, {"zfb_private_key", "zfbPrivate1"}, {"zfb_public_key", " "}}, "zfb_public_key", "zfb_open"},
      {{{"feiyun_qq_open", true}, {"feiyun_key", ""}}, "feiyun_key", "feiyun_qq_open"},
  };
  // Another test may have left a switch on. Starting from off makes the false read after each
  // refusal meaningful.
  ASSERT_EQ(admin("/api/pay3/set", {{"hpj_open", false}, {"zfb_open", false}, {"feiyun_qq_open", false}})["code"], 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const Json refused = admin("/api/pay3/set", c.values);
    EXPECT_EQ(refused["code"], 2002) << refused.dump();
    EXPECT_EQ(refused["data"]["field"], c.field);
    EXPECT_NE(refused["message"].get<std::string>().find("请先填写"), std::string::npos) << refused.dump();
    // Nothing of the refused form is saved.
    EXPECT_EQ(admin("/api/pay3/get")["data"][c.open_key], false);
  }
  // A secret saved earlier and not sent again is enough.
  ASSERT_EQ(admin("/api/pay3/set", {{"feiyun_key", "feiyunSecret5"}})["code"], 0);
  EXPECT_EQ(admin("/api/pay3/set", {{"feiyun_qq_open", true}})["code"], 0);
  // Leaves the switch off for whatever test uses this shop next.
  EXPECT_EQ(admin("/api/pay3/set", {{"feiyun_qq_open", false}})["code"], 0);
}

TEST_F(ChannelAdmin, AnEpayRowIsNotSwitchedOnWithoutItsKey) {
  const Json refused = admin("/api/Epay/add", {{"name", "无钥"}, {"url", "https://pay.example.com"}, {"open", true}});
  EXPECT_EQ(refused["code"], 2002) << refused.dump();
  EXPECT_EQ(refused["data"]["field"], "keys");
  // The refusal comes before anything is stored: no row by that name exists.
  EXPECT_TRUE(sql_rows(db(), "SELECT id FROM pay_e_app WHERE name='无钥'").empty());

  const Json closed = admin("/api/Epay/add", {{"name", "无钥关"}, {"url", "https://pay.example.com"}, {"open", false}});
  ASSERT_EQ(closed["code"], 0) << closed.dump();
  const std::int64_t id = closed["data"]["id"];
  // The key is demanded on this path too, so adding a row closed and opening it afterwards does
  // not get round the rule.
  const Json opened = admin("/api/Epay/open", {{"id", id}, {"open", true}});
  EXPECT_EQ(opened["code"], 2002) << opened.dump();
  EXPECT_EQ(opened["data"]["field"], "keys");
  EXPECT_EQ(sql_rows(db(), "SELECT open FROM pay_e_app WHERE id=" + std::to_string(id))[0]["open"], 0);

  // With its key the same row opens, and an edit that does not resend the key keeps it open.
  ASSERT_EQ(admin("/api/Epay/add", {{"id", id}, {"keys", "rowKey42"}})["code"], 0);
  EXPECT_EQ(admin("/api/Epay/open", {{"id", id}, {"open", true}})["code"], 0);
  // Sends `open` as true without `keys`; the stored rowKey42 is enough.
  EXPECT_EQ(admin("/api/Epay/add", {{"id", id}, {"name", "有钥"}, {"open", true}})["code"], 0);
}

}  // namespace
}  // namespace orvane::test
