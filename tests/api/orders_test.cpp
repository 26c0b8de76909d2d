// Order creation, balance payment and fulfilment over real HTTP.
#include <gtest/gtest.h>

#include <memory>

#include "api_test_support.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// Tests fill this with designated initialisers, naming just the fields that matter to them. C++
// wants those in declaration order, so moving a field here can break callers. Left alone, it
// describes keyed goods with no keys and therefore a stock of 0.
struct GoodsSpec {
  int type = 1;
  std::int64_t price = 100;
  int keys = 0;  // keys imported (type 1); the stock follows them
  // A min and max of 0 mean no limit set on the goods. The shop still refuses a quantity below 1
  // and falls back to its own cap of 1000.
  std::int64_t min = 1;
  std::int64_t max = 500;
  // Stored in the price_agency column. With 2, a grade 2 buyer pays 0 and a grade 1 buyer pays the
  // full price; with the default 0, a grade 2 buyer is still charged.
  std::int64_t free_grade = 0;
  // Comma-separated names of the fields the buyer must fill in. An order has to send the same set
  // of names, in whatever order; one name too many is refused.
  std::string api_parameter;
  // Goes into the keys column of the goods row. For type 2 it is the text delivered to the buyer,
  // and it ends up in the order's data column.
  std::string content = "fixed content";
};

// Tests run against one shop and one database, so rows left by one test are visible to the next.
// Each test therefore makes its own goods and buyers under fresh names, and the tests that count
// visitor orders delete them first or afterwards.
class Orders : public SharedShopTest {
 protected:
  static std::string unique(const std::string& prefix) { return prefix + std::to_string(++counter_); }

  // Writes the row straight into the database, past the admin API, so a test can set up states
  // such as a price of 0. Stock is the number of imported keys, so goods of type 2 and 5 usually
  // have stock 0 here and can be ordered all the same.
  static std::int64_t add_goods(const GoodsSpec& spec) {
    const std::string name = unique("goods");
    // The fixed text 'after-sale' lands in the hide column; the after-sale test looks for exactly
    // this word. Column names and values are matched by position, so a new column needs its value
    // at the same place.
    exec("INSERT INTO goods (sort, name, price, price_agency, price_cost, stock, sales, describe, image, type, hide, "
         "api_url, api_type, api_data, api_parameter, g_order, news, sold_out, min, max, time, keys) VALUES (1, '" +
         name + "', " + std::to_string(spec.price) + ", " + std::to_string(spec.free_grade) + ", 0, " +
         std::to_string(spec.keys) + ", 0, '', '', " + std::to_string(spec.type) + ", 'after-sale', '', '', '', '" +
         spec.api_parameter + "', 0, '', 0, " + std::to_string(spec.min) + ", " + std::to_string(spec.max) +
         ", 0, '" + spec.content + "')");
    // The id is read back by name, which works because unique() never repeats a name within the
    // run.
    const std::int64_t id = scalar("SELECT id FROM goods WHERE name='" + name + "'");
    // The key text carries the goods id, for example KEY-12-0, so a test can tell from a delivered
    // key which goods it came from.
    for (int i = 0; i < spec.keys; ++i)
      exec("INSERT INTO keys (goods_id, keys, time) VALUES (" + std::to_string(id) + ", 'KEY-" + std::to_string(id) +
           "-" + std::to_string(i) + "', 0)");
    return id;
  }

  // An inviter of 0 means nobody invited the buyer. The checks are EXPECT because the ASSERT
  // macros return without a value and do not compile in a function that returns one.
  static Buyer buyer(std::int64_t money, std::int64_t inviter = 0) {
    Buyer b = make_buyer(shop(), unique("buyer"), money, inviter);
    EXPECT_GT(b.id, 0);
    EXPECT_FALSE(b.token.empty());
    return b;
  }

  // An empty token makes the request a visitor's.
  static Json order(const std::string& token, std::int64_t goods, std::int64_t nub, const Json& extra = {}) {
    Json params = {{"goods_id", goods}, {"nub", nub}};
    // A defaulted extra is JSON null, and update() throws on null, hence the test. The merge comes
    // last, so extra can replace goods_id or nub; the quantity test relies on this to send a nub
    // that is not an integer.
    if (extra.is_object()) params.update(extra);
    return shop().api("/api/goods/buy", params, token);
  }
  // Type 1 is payment from the balance. Other values pick other channels and appear in the refusal
  // test.
  static Json pay(const std::string& token, const std::string& order_id, int type = 1) {
    return shop().api("/api/order/pay", {{"order_id", order_id}, {"type", type}}, token);
  }
  // Orders and pays; the order number.
  static std::string buy(const Buyer& b, std::int64_t goods, std::int64_t nub, const Json& extra = {}) {
    Json created = order(b.token, goods, nub, extra);
    EXPECT_EQ(created["code"], 0) << created.dump();
    const std::string number = created["data"].value("order_id", "");
    Json paid = pay(b.token, number);
    EXPECT_EQ(paid["code"], 0) << paid.dump();
    EXPECT_EQ(paid["message"], "订单支付成功！");
    return number;
  }

  // Gives null when no order has this number. Reading a column from a const null throws, so check
  // is_object() first where the row may be absent.
  static Json order_row(const std::string& number) {
    Json rows = sql_rows(db(), "SELECT * FROM orders WHERE order_id='" + number + "'");
    return rows.empty() ? Json() : rows[0];
  }
  static std::int64_t money_of(std::int64_t user) {
    return scalar("SELECT money FROM user WHERE id=" + std::to_string(user));
  }
  // Leaves out ids and times, so a whole ledger can be compared with a literal. Sorting by id
  // gives the rows in the order they were written.
  static Json ledger_of(std::int64_t user) {
    return sql_rows(db(), "SELECT type, changes, money, remarks FROM money WHERE user_id=" + std::to_string(user) +
                              " ORDER BY id");
  }

  // Static because GoogleTest builds a new fixture object for each test; a plain member would
  // restart and hand out the same names again.
  static int counter_;
};

int Orders::counter_ = 100;

}  // namespace

// ----- balance purchase, end to end -------------------------------------------

TEST_F(Orders, BalancePurchaseDeliversKeysDebitsAndPaysTwoLevelsOfRebates) {
  // The invitations form a chain: b, parent, grand, administrator. The administrator stands one
  // level beyond the two that earn, which lets the test show that the rebates stop there.
  const std::int64_t goods = add_goods({.type = 1, .price = 3000, .keys = 3});
  const Buyer grand = buyer(0, 1);  // invited by the administrator
  const Buyer parent = buyer(0, grand.id);
  const Buyer b = buyer(100000, parent.id);

  const std::string number = buy(b, goods, 1);
  const Json row = order_row(number);
  EXPECT_EQ(row["status"], 3);
  EXPECT_EQ(row["pay_type"], 1);
  EXPECT_EQ(row["pay_name"], "余额");
  EXPECT_EQ(row["remarks"], "正常");
  EXPECT_GT(row["time_pay"].get<std::int64_t>(), 0);
  // The keys column holds JSON as text, an array with one object per delivered key, so it needs a
  // parse of its own after the row is read.
  const Json keys = Json::parse(row["keys"].get<std::string>());
  ASSERT_EQ(keys.size(), 1u);
  const std::string key = keys[0]["keys"];
  // rfind with position 0 is a prefix test. The last part of the key is left open because any of
  // the three may be the one delivered.
  EXPECT_EQ(key.rfind("KEY-" + std::to_string(goods) + "-", 0), 0u) << key;
  // Delivery moves the key: it leaves the keys table and appears in keys_order under the order and
  // the buyer. Stock goes from 3 to 2 and sales from 0 to 1 along with it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE keys='" + key + "'"), 0) << "a sold key stays in stock";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys_order WHERE order_id='" + number + "' AND user_id=" +
                   std::to_string(b.id)),
            1);
  EXPECT_EQ(scalar("SELECT stock FROM goods WHERE id=" + std::to_string(goods)), 2);
  EXPECT_EQ(scalar("SELECT sales FROM goods WHERE id=" + std::to_string(goods)), 1);

  // Debit with its ledger row; grade 1 inviters earn 10 % and 5 %.
  EXPECT_EQ(money_of(b.id), 97000);
  const Json spent = ledger_of(b.id);
  ASSERT_EQ(spent.size(), 1u);
  EXPECT_EQ(spent[0]["type"], 1);
  EXPECT_EQ(spent[0]["changes"], -3000);
  EXPECT_EQ(spent[0]["money"], 97000);
  EXPECT_EQ(spent[0]["remarks"], "购买" + row["goods_name"].get<std::string>());
  // The whole ledger is compared, so a second or doubled rebate row would fail here as well. The
  // amounts follow from the price: 3000 * 10 % = 300 and 3000 * 5 % = 150.
  EXPECT_EQ(ledger_of(parent.id), Json::parse(R"([{"type":3,"changes":300,"money":300,"remarks":"一级返利"}])"));
  EXPECT_EQ(ledger_of(grand.id), Json::parse(R"([{"type":3,"changes":150,"money":150,"remarks":"二级返利"}])"));
  EXPECT_EQ(money_of(parent.id), 300);
  EXPECT_EQ(money_of(grand.id), 150);
  // This holds as long as no other test gives user 1 a ledger row, for example by letting a buyer
  // invited by 1 make a paid purchase.
  EXPECT_EQ(ledger_of(1).size(), 0u) << "the administrator earns no rebate";

  // Spend 3000 passes the 1000 threshold of grade 2, not the 10000 of grade 3.
  EXPECT_EQ(scalar("SELECT money_exp FROM user WHERE id=" + std::to_string(b.id)), 3000);
  EXPECT_EQ(scalar("SELECT grade FROM user WHERE id=" + std::to_string(b.id)), 2);

  // A second payment of the same order completes nothing.
  Json again = pay(b.token, number);
  // Both balances are read again after the refusal, since a repeated debit or a repeated rebate
  // would show there.
  EXPECT_EQ(again["code"], 2002);
  EXPECT_EQ(again["message"], "订单处于无法支付状态，请刷新页面");
  EXPECT_EQ(money_of(b.id), 97000);
  EXPECT_EQ(money_of(parent.id), 300);
}

TEST_F(Orders, FixedAndManualGoodsDeliverByTheirType) {
  const std::int64_t fixed = add_goods({.type = 2, .price = 500, .content = "群链接"});
  const std::int64_t manual = add_goods({.type = 5, .price = 3000, .api_parameter = "区服,角色名"});
  const Buyer b = buyer(10000);

  const Json fixed_row = order_row(buy(b, fixed, 1));
  EXPECT_EQ(fixed_row["status"], 3);
  EXPECT_EQ(fixed_row["data"], "群链接");
  EXPECT_EQ(fixed_row["keys"], "");

  // The fields are sent in the reverse of the order the goods declare, so matching has to go by
  // name and not by position.
  const Json fields = Json::array({{{"name", "角色名"}, {"data", "法师"}}, {{"name", "区服"}, {"data", "一区"}}});
  const Json manual_row = order_row(buy(b, manual, 1, {{"api_parameter", fields.dump()}}));
  // Manual goods stop at status 7 after payment, while goods delivered at once reach 3. The price
  // is debited in both cases.
  EXPECT_EQ(manual_row["status"], 7);
  EXPECT_EQ(manual_row["remarks"], "正常");
  EXPECT_EQ(money_of(b.id), 10000 - 500 - 3000);
}

// ----- order creation -----------------------------------------------------------

TEST_F(Orders, CreationChecksLimitsAndPricesTheOrder) {
  const std::int64_t limited = add_goods({.type = 1, .price = 100, .keys = 4, .min = 2, .max = 3});
  const std::int64_t any_quantity = add_goods({.type = 1, .price = 100, .keys = 2, .min = 0, .max = 0});
  const std::int64_t fixed = add_goods({.type = 2, .price = 700, .min = 1, .max = 5});
  // 30 * 95 / 100 is 28.5, so the expected 28 shows that the fraction is cut off and not rounded
  // up.
  const std::int64_t thirty = add_goods({.type = 2, .price = 30});
  const std::int64_t manual = add_goods({.type = 5, .price = 100, .api_parameter = "a,b"});
  const Buyer normal = buyer(0);
  const Buyer gold = buyer(0);
  // The grade is set by SQL, so the buyer has the discount without any spending or grade order
  // behind it.
  exec("UPDATE user SET grade=2 WHERE id=" + std::to_string(gold.id));
  const std::string two_fields = R"([{"name":"b","data":"1"},{"name":"a","data":"2"}])";
  const std::string three_fields = R"([{"name":"a","data":"1"},{"name":"b","data":"2"},{"name":"c","data":"3"}])";

  struct Case {
    const char* what;
    const Buyer* who;  // nullptr: visitor
    std::int64_t goods;
    std::int64_t nub;
    Json extra;
    int code;
    std::string message;
    std::int64_t money = -1;  // checked when code is 0
    // The quantity the order keeps, which can differ from the one asked for. Fixed content asked
    // for 3 times is stored as 1 and costs 700, not 2100.
    std::int64_t stored_nub = -1;
  };
  // Both overlong texts end in a character that takes three bytes in UTF-8: 99 + 1 is 100
  // characters but 102 bytes. The accepted cases leave the normal buyer with three unpaid orders,
  // each for different goods; with more of them the limit on unpaid orders would start to answer
  // instead of the rule being tested.
  const std::vector<Case> cases = {
      {"visitor without contact", nullptr, fixed, 1, {}, 1061, "下单失败 游客购买请预留接收卡密的邮箱或其他联系方式"},
      {"visitor contact too long", nullptr, fixed, 1, {{"info", std::string(99, 'x') + "中"}}, 1061,
       "下单失败 预留联系的数据过长！最长不得超过100字符长度！"},
      {"visitor with contact", nullptr, fixed, 1, {{"info", "me@example.com"}}, 0, "下单成功 ", 700, 1},
      {"above max", &normal, limited, 4, {}, 1063, "下单失败 下单数超出最大下单数量"},
      {"below min", &normal, limited, 1, {}, 1063, "下单失败 下单数低于最小下单数量"},
      {"within limits", &normal, limited, 3, {}, 0, "下单成功 ", 300, 3},
      {"above stock", &normal, any_quantity, 3, {}, 1063, "下单失败 下单数超出当前剩余库存"},
      {"no limits, yet quantity 0 is refused", &normal, any_quantity, 0, {}, 1063, "下单失败 下单数低于最小下单数量"},
      {"fixed content is one unit", &normal, fixed, 3, {}, 0, "下单成功 ", 700, 1},
      {"30 at 95 % is 28", &gold, thirty, 1, {}, 0, "下单成功 ", 28, 1},
      {"fields in another order", &normal, manual, 1, {{"api_parameter", two_fields}}, 0, "下单成功 ", 100, 1},
      {"an extra field", &normal, manual, 1, {{"api_parameter", three_fields}}, 1064, "下单失败 下单参数不对应"},
      {"parameters too long", &normal, manual, 1, {{"api_parameter", std::string(4999, 'x') + "中"}}, 1061,
       "下单失败 提交的API参数过长！"},
      {"sold out", &normal, 999999, 1, {}, 2000, "下单失败 数据库错误，下单的商品已下架"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json reply = order(c.who ? c.who->token : std::string(), c.goods, c.nub, c.extra);
    EXPECT_EQ(reply["code"], c.code) << reply.dump();
    EXPECT_EQ(reply["message"], c.message);
    // A refused order has no row to read, so the remaining checks are for accepted cases.
    if (c.code != 0) continue;
    const Json row = order_row(reply["data"]["order_id"]);
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row["money"], c.money);
    EXPECT_EQ(row["nub"], c.stored_nub);
    EXPECT_EQ(row["status"], 1);
    // A visitor's order is stored with user_id 0, which is also how other tests find and delete
    // such orders.
    EXPECT_EQ(row["user_id"], c.who ? c.who->id : 0);
    EXPECT_EQ(reply["data"]["id"], row["id"]);
  }
  // Just one case orders these goods, so the first row is the gold buyer's. The discount is
  // recorded in the order's remarks.
  const Json gold_row = sql_rows(db(), "SELECT remarks FROM orders WHERE goods_id=" + std::to_string(thirty))[0];
  EXPECT_EQ(gold_row["remarks"], "黄金用户折扣：95%");
}

// Quantities outside one and the goods' limits, however they are written, and
// amounts that overflow or are not positive never make an order.
TEST_F(Orders, QuantityAndAmountMustBeSane) {
  const std::string fields = R"([{"name":"a","data":"1"}])";
  const std::int64_t unlimited = add_goods({.type = 5, .price = 12800, .min = 0, .max = 0, .api_parameter = "a"});
  const std::int64_t limited = add_goods({.type = 1, .price = 12800, .keys = 4, .min = 2, .max = 3});
  // The enormous maximum lets the quantity through the limit check, so the amount is what gets
  // tested: 12800 * 10^15 is 1.28 * 10^19, above the 64-bit signed maximum of about 9.22 * 10^18.
  const std::int64_t huge_max =
      add_goods({.type = 5, .price = 12800, .min = 1, .max = 9000000000000000000, .api_parameter = "a"});
  // A price of 0 is refused for an ordinary buyer, whereas a buyer whose grade makes the goods
  // free may place an order of 0, as the free goods test shows.
  const std::int64_t priceless = add_goods({.type = 5, .price = 0, .api_parameter = "a"});
  const Buyer b = buyer(0);

  struct Case {
    const char* what;
    std::int64_t goods;
    // Kept as JSON so that a case can send an integer, a floating-point number or a string.
    Json nub;
    int code;
    std::string message;
    std::int64_t money = 0;  // checked when code is 0
  };
  const std::string too_many = "下单失败 下单数超出最大下单数量";
  const std::string too_few = "下单失败 下单数低于最小下单数量";
  // Json::parse keeps the form a client could write. Both 1e17 and the twenty-digit number become
  // floating-point values, since the latter exceeds even an unsigned 64-bit integer, while the
  // quoted digits stay a string. An empty message means that just the code is checked.
  const std::vector<Case> cases = {
      {"negative", unlimited, -5, 1063, too_few},
      {"zero", unlimited, 0, 1063, too_few},
      {"1e17", unlimited, Json::parse("1e17"), 1063, too_many},
      // Too large for 64 bits: refused whichever bound the parsed number meets.
      {"twenty digits", unlimited, Json::parse("99999999999999999999"), 1063, ""},
      {"twenty digits as text", unlimited, "99999999999999999999", 1063, ""},
      {"no maximum: the shop's cap", unlimited, 1001, 1063, too_many},
      {"no maximum: up to the cap", unlimited, 1000, 0, "下单成功 ", 12800000},
      {"max + 1", limited, 4, 1063, too_many},
      {"min - 1", limited, 1, 1063, too_few},
      {"valid", limited, 3, 0, "下单成功 ", 38400},
      {"amount overflows", huge_max, Json::parse("1000000000000000"), 1063, "下单失败 订单金额无效"},
      {"amount is zero", priceless, 1, 1063, "下单失败 订单金额无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Accepted cases leave orders behind, so a refusal is measured against the count just before
    // the request and not against zero.
    const std::int64_t before = scalar("SELECT COUNT(*) FROM orders WHERE user_id=" + std::to_string(b.id));
    // The 0 is replaced by the nub in extra. The form fields are sent for the keyed goods too,
    // which are accepted with them.
    Json reply = order(b.token, c.goods, 0, {{"nub", c.nub}, {"api_parameter", fields}});
    EXPECT_EQ(reply["code"], c.code) << reply.dump();
    if (!c.message.empty()) EXPECT_EQ(reply["message"], c.message);
    if (c.code != 0) {
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE user_id=" + std::to_string(b.id)), before);
      continue;
    }
    EXPECT_EQ(order_row(reply["data"]["order_id"])["money"], c.money);
  }
}

// Visitors are held to a number of unpaid orders per client address; paid
// orders and buyers' orders do not count.
TEST_F(Orders, UnpaidVisitorOrdersAreLimitedPerAddress) {
  // Visitor orders of earlier tests came from the same local address and would use up places here.
  exec("DELETE FROM orders WHERE user_id=0");
  const std::int64_t goods = add_goods({.type = 2, .price = 100});
  const Json contact = {{"info", "me@example.com"}};
  std::vector<std::string> numbers;
  // Five orders of the same goods all stay, as the count below confirms. For a logged-in buyer a
  // new order would have replaced the earlier one.
  for (int i = 0; i < 5; ++i) {
    Json placed = order("", goods, 1, contact);
    ASSERT_EQ(placed["code"], 0) << placed.dump();
    // The address is stored with the order but must not be part of the reply.
    EXPECT_FALSE(placed["data"].contains("client_address"));
    numbers.push_back(placed["data"]["order_id"]);
  }
  EXPECT_EQ(order_row(numbers[0])["client_address"], "127.0.0.1");
  Json refused = order("", goods, 1, contact);
  EXPECT_EQ(refused["code"], 1062);
  EXPECT_EQ(refused["message"], "下单失败 您的下单数量过多，请先支付或删除部分订单。");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE user_id=0"), 5);

  EXPECT_EQ(order(buyer(0).token, goods, 1)["code"], 0) << "a buyer's own limit applies to buyers";
  // Set by SQL because a visitor cannot pay from a balance. One of the five places becomes free,
  // so the next order is accepted.
  exec("UPDATE orders SET status=3 WHERE order_id='" + numbers[0] + "'");
  EXPECT_EQ(order("", goods, 1, contact)["code"], 0) << "a paid order frees its place";
  exec("DELETE FROM orders WHERE user_id=0");  // later visitor orders start afresh
}

// One client address cannot keep goods "sold out" by stacking orders: the
// units it holds in unpaid and paying orders of one goods are capped (the
// goods' maximum per order, here 8); other addresses are not affected.
TEST_F(Orders, ReservedUnitsOfOneGoodsAreCappedPerBuyer) {
  // With 40 keys, stock never becomes the reason for a refusal. Each quantity below is also within
  // the maximum of 8 for one order, so code 1062 can come from the units already held.
  const std::int64_t goods = add_goods({.type = 1, .keys = 40, .max = 8});
  // The shop takes the visitor's address from the X-Real-IP header, which lets one test act as
  // several clients.
  auto from = [&](const std::string& address, std::int64_t nub) {
    Json params = {{"goods_id", goods}, {"nub", nub}, {"info", "me@example.com"}};
    return shop().post("/api/goods/buy", params, {"X-Real-IP: " + address}).json();
  };
  struct Step {
    const char* address;
    std::int64_t nub;
    int code;
  };
  // A refused order must hold nothing: after the failed 4, the held units are still 5, so 3 more
  // fit exactly into 8.
  const Step steps[] = {
      {"203.0.113.50", 5, 0},     // 5 held
      {"203.0.113.50", 4, 1062},  // 9 > 8
      {"203.0.113.50", 3, 0},     // 8 held
      {"203.0.113.50", 1, 1062},
      {"203.0.113.51", 8, 0},     // another buyer
  };
  for (const auto& step : steps) {
    const Json placed = from(step.address, step.nub);
    EXPECT_EQ(placed["code"], step.code) << step.address << " " << step.nub << " " << placed.dump();
    if (step.code != 0)
      EXPECT_EQ(placed["message"], "下单失败 您预留的商品数量过多，请先支付或删除部分订单。");
  }
  exec("DELETE FROM orders WHERE user_id=0");
}

// Unpaid orders of every type count for one user: grade and top-up orders
// cannot pile up either.
TEST_F(Orders, UnpaidOrdersOfEveryTypeCountForAUser) {
  const Buyer b = buyer(0);
  // Inserts six orders that alternate between status 1 with type 4 and status 2 with type 2. Six
  // is the number at which a buyer is refused; with five, one more order is still accepted.
  for (int i = 0; i < 6; ++i)
    exec("INSERT INTO orders (order_id, status, type, user_id, goods_id, nub, money, time_new, time_out) VALUES ('U" +
         std::to_string(b.id) + "T" + std::to_string(i) + "', " + std::to_string(i % 2 ? 2 : 1) + ", " +
         std::to_string(i % 2 ? 2 : 4) + ", " + std::to_string(b.id) + ", 0, 1, 100, 0, 0)");
  const std::int64_t goods = add_goods({.type = 2, .price = 100});
  EXPECT_EQ(order(b.token, goods, 1)["code"], 1062);
  const Json grade = shop().api("/api/grade/buy", {{"id", 3}}, b.token);  // a grade for sale
  EXPECT_EQ(grade["message"], "下单失败 您的下单数量过多，请先支付或删除部分订单。") << grade.dump();
  // Once the six rows are gone the same request succeeds, which shows that they were the cause of
  // the refusal.
  exec("DELETE FROM orders WHERE user_id=" + std::to_string(b.id));
  EXPECT_EQ(order(b.token, goods, 1)["code"], 0);
}

// The goods' after-sale content is for buyers who paid.
TEST_F(Orders, AfterSaleContentIsShownOnceTheOrderIsPaid) {
  const std::int64_t goods = add_goods({.type = 2, .price = 100});
  const Buyer b = buyer(1000);
  // Reads the after-sale text in two places, the order's own page and the buyer's order list. The
  // fallback texts keep a missing order or a missing field apart from an empty text. The list is
  // fetched with b's token whatever token is passed in.
  auto shown = [&](const std::string& number, const std::string& token) {
    Json info = shop().api("/api/order/info", {{"order_id", number}}, token);
    EXPECT_EQ(info["code"], 0) << info.dump();
    Json mine = shop().api("/api/order/me", Json::object(), b.token);
    EXPECT_EQ(mine["code"], 0) << mine.dump();
    std::string in_list = "(not listed)";
    for (const auto& row : mine["data"].value("list", Json::array()))
      if (row.value("order_id", "") == number) in_list = row.value("hide", "(no hide)");
    return std::make_pair(info["data"].value("hide", "(no hide)"), in_list);
  };

  Json created = order(b.token, goods, 1);
  ASSERT_EQ(created["code"], 0);
  EXPECT_EQ(created["data"]["hide"], "");
  const std::string number = created["data"]["order_id"];
  EXPECT_EQ(shown(number, b.token), std::make_pair(std::string(), std::string()));
  // The administrator sees the text while the order is still unpaid.
  EXPECT_EQ(admin("/api/order/info", {{"order_id", number}})["data"]["hide"], "after-sale");
  Json visitor = order("", goods, 1, {{"info", "me@example.com"}});
  ASSERT_EQ(visitor["code"], 0) << visitor.dump();
  EXPECT_EQ(visitor["data"]["hide"], "");
  Json visitor_info = shop().api("/api/order/info", {{"order_id", visitor["data"]["order_id"]}});
  EXPECT_EQ(visitor_info["data"].value("hide", "(no hide)"), "") << visitor_info.dump();
  // The creation reply alone carries the visitor's order secret.
  const std::string secret = visitor["data"].value("order_secret", "");
  EXPECT_EQ(secret.size(), 64u) << visitor.dump();
  EXPECT_FALSE(visitor_info["data"].contains("order_secret")) << visitor_info.dump();
  EXPECT_FALSE(visitor_info["data"].contains("secret_digest")) << visitor_info.dump();
  // The refusal comes first, since the order must still exist for the second call. A visitor has
  // no account to prove ownership, so the order number alone does not delete; number and secret
  // together do.
  EXPECT_NE(shop().api("/api/order/del", {{"order_id", visitor["data"]["order_id"]}})["code"], 0);
  EXPECT_EQ(shop().api("/api/order/del", {{"order_id", visitor["data"]["order_id"]}, {"order_secret", secret}})["code"],
            0);

  ASSERT_EQ(pay(b.token, number)["code"], 0);
  EXPECT_EQ(shown(number, b.token), std::make_pair(std::string("after-sale"), std::string("after-sale")));
}

// A ledger row that cannot be written takes its balance change with it.
TEST_F(Orders, BalanceChangesStandOnlyWithTheirLedgerRows) {
  const std::int64_t goods = add_goods({.type = 2, .price = 1000});
  const Buyer inviter = buyer(0);
  const Buyer b = buyer(5000, inviter.id);
  auto refuse_ledger_type = [&](int type) { refuse_inserts(db(), "money", "NEW.type=" + std::to_string(type)); };

  // The debit and its ledger row fail together: the balance stays 5000 and the order stays at
  // status 1, so the same order can be paid again below.
  refuse_ledger_type(1);  // the debit's own row
  Json created = order(b.token, goods, 1);
  ASSERT_EQ(created["code"], 0);
  const std::string number = created["data"]["order_id"];
  Json refused = pay(b.token, number);
  EXPECT_EQ(refused["code"], 2000) << refused.dump();
  EXPECT_EQ(money_of(b.id), 5000);
  EXPECT_EQ(order_row(number)["status"], 1);

  // This call replaces the earlier condition, since the debit's row of type 1 is now accepted.
  refuse_ledger_type(3);  // the inviter's rebate: the purchase stands without it
  Json paid = pay(b.token, number);
  EXPECT_EQ(paid["code"], 0) << paid.dump();
  // Other tests use the same money table, so the block has to be lifted.
  allow_inserts(db(), "money");
  EXPECT_EQ(money_of(b.id), 4000);
  EXPECT_EQ(ledger_of(b.id).size(), 1u);
  // The rebate would have been 100, 10 % of 1000. Neither balance nor ledger shows it, while the
  // buyer's debit and the delivery remain.
  EXPECT_EQ(money_of(inviter.id), 0);
  EXPECT_EQ(ledger_of(inviter.id).size(), 0u);
  EXPECT_EQ(order_row(number)["status"], 3);
}

TEST_F(Orders, ClientCannotPrefillOrOverwriteAnOrder) {
  const std::int64_t goods = add_goods({.type = 2, .price = 100});
  const Buyer b = buyer(0);
  Json first = order(b.token, goods, 1);
  ASSERT_EQ(first["code"], 0);
  const std::string first_number = first["data"]["order_id"];
  const std::int64_t first_id = first["data"]["id"];
  // Another goods, so the first order is not dropped as the earlier unpaid one.
  const std::int64_t other = add_goods({.type = 2, .price = 100});
  // Each extra field names a column of the orders table. The id would aim the write at the first
  // order, and the others would make the new one look paid, delivered or cheaper. The checks below
  // expect the values of an untouched new order.
  Json second = order(b.token, other, 1,
                      {{"id", first_id}, {"keys", "[\"free\"]"}, {"data", "x"}, {"pay_name", "余额"},
                       {"time_pay", 5}, {"status", 3}, {"money", 1}});
  ASSERT_EQ(second["code"], 0);
  EXPECT_NE(second["data"]["id"], first_id);
  EXPECT_EQ(order_row(first_number)["goods_id"], goods);
  const Json row = order_row(second["data"]["order_id"]);
  EXPECT_EQ(row["keys"], "");
  EXPECT_EQ(row["data"], "");
  EXPECT_EQ(row["pay_name"], "");
  EXPECT_EQ(row["time_pay"], 0);
  EXPECT_EQ(row["status"], 1);
  EXPECT_EQ(row["money"], 100);
}

TEST_F(Orders, UnpaidOrdersAreLimitedAndTheEarlierOneOfTheSameGoodsIsDropped) {
  const Buyer b = buyer(0);
  std::vector<std::int64_t> goods;
  for (int i = 0; i < 7; ++i) goods.push_back(add_goods({.type = 2, .price = 100}));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(order(b.token, goods[i], 1)["code"], 0);
  // Five unpaid: a new order of goods 0 replaces the earlier one.
  Json again = order(b.token, goods[0], 1);
  ASSERT_EQ(again["code"], 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE user_id=" + std::to_string(b.id) + " AND goods_id=" +
                   std::to_string(goods[0])),
            1);
  // This order brings the buyer to six unpaid ones.
  ASSERT_EQ(order(b.token, goods[5], 1)["code"], 0);
  // Refused although it would replace an order of the same goods, so the count is checked before
  // the earlier order is dropped. With five unpaid the same request went through.
  Json refused = order(b.token, goods[0], 1);
  EXPECT_EQ(refused["code"], 1062);
  EXPECT_EQ(refused["message"], "下单失败 您的下单数量过多，请先支付或删除部分订单。");
}

// Ordering again closes the paying order (a late payment still finds it) and
// gives its stock back.
TEST_F(Orders, ReplacingAPayingOrderClosesItAndGivesItsStockBack) {
  const std::int64_t goods = add_goods({.type = 1, .price = 100, .keys = 5});
  const Buyer b = buyer(0);
  Json first = order(b.token, goods, 2);
  ASSERT_EQ(first["code"], 0);
  // As if a channel had started: paying, two reserved.
  exec("UPDATE orders SET status=2 WHERE order_id='" + first["data"]["order_id"].get<std::string>() + "'");
  exec("UPDATE goods SET stock=3 WHERE id=" + std::to_string(goods));
  ASSERT_EQ(order(b.token, goods, 1)["code"], 0);
  EXPECT_EQ(order_row(first["data"]["order_id"])["status"], 9);
  // The two reserved units return, 3 + 2 = 5. The new order of one takes nothing yet, because
  // placing an order does not reduce the stock.
  EXPECT_EQ(scalar("SELECT stock FROM goods WHERE id=" + std::to_string(goods)), 5);
}

TEST_F(Orders, FreeGoodsAreDeliveredInTheSameRequest) {
  const std::int64_t goods = add_goods({.type = 1, .price = 4500, .keys = 2, .free_grade = 2});
  const Buyer gold = buyer(0);
  exec("UPDATE user SET grade=2 WHERE id=" + std::to_string(gold.id));
  Json reply = order(gold.token, goods, 1);
  ASSERT_EQ(reply["code"], 0) << reply.dump();
  EXPECT_EQ(reply["data"]["money"], 0);
  // The reply keeps status 1, while the row read afterwards already has status 3 and its key.
  EXPECT_EQ(reply["data"]["status"], 1) << "the reply shows the order as placed";
  const Json row = order_row(reply["data"]["order_id"]);
  EXPECT_EQ(row["status"], 3);
  EXPECT_EQ(Json::parse(row["keys"].get<std::string>()).size(), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=" + std::to_string(goods)), 1);
  EXPECT_EQ(scalar("SELECT stock FROM goods WHERE id=" + std::to_string(goods)), 1);

  // A grade below the free grade pays.
  const Buyer normal = buyer(0);
  EXPECT_EQ(order(normal.token, goods, 1)["data"]["money"], 4500);
}

// ----- payment refusals ------------------------------------------------------------

TEST_F(Orders, PaymentRefusals) {
  const std::int64_t goods = add_goods({.type = 1, .price = 1500, .keys = 3});
  const Buyer poor = buyer(1000);
  const Buyer other = buyer(100000);
  auto fresh_order = [&](const Buyer& who, std::int64_t nub = 1) {
    Json created = order(who.token, goods, nub);
    EXPECT_EQ(created["code"], 0) << created.dump();
    return created["data"].value("order_id", "");
  };
  // Quantity 1 stays within the stock even after it is lowered to 2 below, so this order reaches
  // the balance check and the channel checks.
  const std::string poor_order = fresh_order(poor);
  // The minute job deletes expired orders; an order it took first is made again.
  Json expired_reply;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string expired = fresh_order(other);
    // Moves the expiry before the creation time, so the order counts as expired without waiting.
    exec("UPDATE orders SET time_out=time_new-1 WHERE order_id='" + expired + "'");
    expired_reply = pay(other.token, expired);
    if (expired_reply["message"] != "未找到订单") break;
  }
  EXPECT_EQ(expired_reply["code"], 2002);
  EXPECT_EQ(expired_reply["message"], "订单已过期，请重新下单");
  // Different goods are needed here: the next order by the same buyer would otherwise replace this
  // one.
  const std::int64_t other_goods = add_goods({.type = 2, .price = 100});
  const std::string others_order = order(other.token, other_goods, 1)["data"]["order_id"];
  const std::string short_stock = fresh_order(other, 3);
  // Lowered after the order for 3 was accepted, as if other sales had come in between.
  exec("UPDATE goods SET stock=2 WHERE id=" + std::to_string(goods));

  struct Case {
    const char* what;
    std::string token;
    std::string order_id;
    int type;
    int code;
    std::string message;
  };
  // Amounts are stored in hundredths of a yuan, so a balance of 1000 is shown as 10. The buyer of
  // the short-stock order has ample money, which leaves the stock as the reason for that refusal.
  const std::vector<Case> cases = {
      {"no order number", poor.token, "", 1, 2002, "请输入要查询的订单号"},
      {"visitor and balance", "", poor_order, 1, 2002, "游客无法使用余额支付，请使用其他支付方式"},
      {"unknown order", poor.token, "123", 1, 1066, "未找到订单"},
      {"someone else's order", poor.token, others_order, 1, 2002, "支付失败，下单用户与付款用户不符"},
      {"stock below quantity", other.token, short_stock, 1, 2000, "手慢了，商品库存仅剩2，请重新下单"},
      {"balance short, shown in yuan", poor.token, poor_order, 1, 1067, "余额不足支付失败,当前余额：10元"},
      {"gateway switched off", poor.token, poor_order, 2, 2002, "支付方式未开启"},
      {"Epay row missing", poor.token, poor_order, 20099, 2000, "未找到易支付方式"},
      {"unknown channel", poor.token, poor_order, 7, 2002, "您使用的支付方式暂未开启，请使用其他方式付款"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json reply = pay(c.token, c.order_id, c.type);
    EXPECT_EQ(reply["code"], c.code) << reply.dump();
    EXPECT_EQ(reply["message"], c.message);
  }
  // After all the refusals, balances, ledger, order status and stock must be as they were before
  // the loop.
  EXPECT_EQ(money_of(poor.id), 1000);
  EXPECT_EQ(money_of(other.id), 100000);
  EXPECT_EQ(ledger_of(poor.id).size(), 0u);
  EXPECT_EQ(order_row(poor_order)["status"], 1);
  EXPECT_EQ(scalar("SELECT stock FROM goods WHERE id=" + std::to_string(goods)), 2);
}

TEST_F(Orders, ShortKeyStockRollsTheWholePaymentBack) {
  // The stock column claims 5, but only one key exists.
  const std::int64_t goods = add_goods({.type = 1, .price = 100, .keys = 1});
  // The false stock lets an order for 2 be placed and pass the stock check at payment, so the
  // shortage comes to light when the keys are taken.
  exec("UPDATE goods SET stock=5 WHERE id=" + std::to_string(goods));
  const Buyer inviter = buyer(0);
  const Buyer b = buyer(1000, inviter.id);
  Json created = order(b.token, goods, 2);
  ASSERT_EQ(created["code"], 0);
  const std::string number = created["data"]["order_id"];

  Json reply = pay(b.token, number);
  EXPECT_EQ(reply["code"], 2000);
  EXPECT_EQ(reply["message"], "支付失败库存卡密不足，请联系管理员");
  EXPECT_EQ(money_of(b.id), 1000);
  EXPECT_EQ(ledger_of(b.id).size(), 0u);
  EXPECT_EQ(money_of(inviter.id), 0);
  EXPECT_EQ(scalar("SELECT money_exp FROM user WHERE id=" + std::to_string(b.id)), 0);
  const Json row = order_row(number);
  EXPECT_EQ(row["status"], 1);
  EXPECT_EQ(row["keys"], "");
  // The single key must stay in the table; a partial delivery would have removed it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM keys WHERE goods_id=" + std::to_string(goods)), 1);
  EXPECT_EQ(scalar("SELECT stock FROM goods WHERE id=" + std::to_string(goods)), 5);
  EXPECT_EQ(scalar("SELECT sales FROM goods WHERE id=" + std::to_string(goods)), 0);

  // Once keys arrive the same order can be paid.
  exec("INSERT INTO keys (goods_id, keys, time) VALUES (" + std::to_string(goods) + ", 'LATE', 0)");
  // Now two keys exist, and 1000 - 2 * 100 leaves 800.
  EXPECT_EQ(pay(b.token, number)["code"], 0);
  EXPECT_EQ(money_of(b.id), 800);
}

// ----- residual-card and grade orders ------------------------------------------------

TEST_F(Orders, ResidualCardOrderFreezesAndRefusesACardAlreadySold) {
  const Buyer seller = buyer(0);
  const Buyer b = buyer(5000);
  // Builds a card and its order by SQL. The order has type 3 and carries the card's id in
  // goods_id. Card status 2 is for sale and 3 is sold.
  auto card_with_order = [&](int card_status) {
    exec("INSERT INTO canka (status, user_id, user_qq, user_name, keys, money, time_new) VALUES (" +
         std::to_string(card_status) + ", " + std::to_string(seller.id) + ", '5566', '" + seller.name +
         "', 'CARD-TEXT', 800, 0)");
    // The highest id is the card just inserted, provided nothing else adds cards at the same time.
    const std::int64_t card = scalar("SELECT MAX(id) FROM canka");
    const std::string number = "RC" + std::to_string(card) + std::string(20, 'A');
    // The expiry is ten minutes ahead, so the order cannot be refused as expired.
    exec("INSERT INTO orders (order_id, status, user_id, goods_id, goods_name, nub, money, info, time_new, "
         "time_out, time_pay, type, keys, remarks) VALUES ('" + number + "', 1, " + std::to_string(b.id) + ", " +
         std::to_string(card) + ", 'card', 1, 800, '', strftime('%s','now'), strftime('%s','now')+600, 0, 3, '', '')");
    return std::make_pair(card, number);
  };

  const auto [sold, sold_order] = card_with_order(3);
  Json refused = pay(b.token, sold_order);
  EXPECT_EQ(refused["code"], 2000);
  EXPECT_EQ(refused["message"], "支付失败残卡订单已经完成支付");
  EXPECT_EQ(money_of(b.id), 5000);
  EXPECT_EQ(order_row(sold_order)["status"], 1);

  const auto [card, number] = card_with_order(2);
  Json paid = pay(b.token, number);
  ASSERT_EQ(paid["code"], 0) << paid.dump();
  const Json row = order_row(number);
  // Payment leaves this order at status 4, not at 3 like goods that are delivered at once.
  EXPECT_EQ(row["status"], 4);
  const Json keys = Json::parse(row["keys"].get<std::string>());
  EXPECT_EQ(keys[0]["keys"], "CARD-TEXT");
  EXPECT_EQ(keys[0]["id"], card);
  EXPECT_NE(row["hide"].get<std::string>().find("卖家QQ：5566"), std::string::npos);
  const Json card_row = sql_rows(db(), "SELECT * FROM canka WHERE id=" + std::to_string(card))[0];
  EXPECT_EQ(card_row["status"], 3);
  EXPECT_EQ(card_row["pay_time"], row["time_pay"]);
  const std::int64_t hide_at = card_row["time_money_hide"];
  // The time is a full hour, more than 24 and at most 25 hours after payment. Paid at 10:20, it is
  // 11:00 the next day; paid at exactly 10:00, it is also 11:00, which is why the upper bound is
  // inclusive.
  EXPECT_EQ(hide_at % 3600, 0);
  EXPECT_GT(hide_at, row["time_pay"].get<std::int64_t>() + 86400);
  EXPECT_LE(hide_at, row["time_pay"].get<std::int64_t>() + 86400 + 3600);
  EXPECT_EQ(money_of(b.id), 4200);
}

TEST_F(Orders, GradeOrderRaisesTheGrade) {
  const Buyer b = buyer(3000);
  Json created = shop().api("/api/grade/buy", {{"id", 3}}, b.token);
  ASSERT_EQ(created["code"], 0) << created.dump();
  Json paid = pay(b.token, created["data"]["order_id"]);
  ASSERT_EQ(paid["code"], 0) << paid.dump();
  EXPECT_EQ(scalar("SELECT grade FROM user WHERE id=" + std::to_string(b.id)), 3);
  // Grade 3 costs 2000 in the shop's data, so 3000 leaves 1000. A changed grade price breaks this
  // line.
  EXPECT_EQ(money_of(b.id), 1000);
  const Json row = order_row(created["data"]["order_id"]);
  EXPECT_EQ(row["status"], 3);
  EXPECT_NE(row["hide"].get<std::string>().find("铂金用户"), std::string::npos);
}

}  // namespace orvane::test

namespace orvane::test {

// The figure the goods page shows is the order's own money, for every grade
// and quantity (a discount applied per unit in the browser once showed a cent less).
TEST_F(Orders, TheQuotedTotalIsWhatTheOrderCharges) {
  // 1187 is chosen so that rounding shows. At 95 %, three units together give 3382.95, cut to
  // 3382, while one unit gives 1127.65, cut to 1127, and three times that is 3381.
  const std::int64_t goods = add_goods({.type = 2, .price = 1187, .max = 100});
  // Keyed goods multiply by the quantity, whereas fixed content counts as one unit, so both ways
  // of pricing are compared. Twenty keys cover the largest quantity of 14.
  const std::int64_t keyed = add_goods({.price = 1187, .keys = 20});
  for (int grade : {1, 2, 3, 4}) {
    // A new buyer for each grade keeps the unpaid orders few: later quantities replace the earlier
    // order of the same goods, so at most two are open at a time.
    const Buyer b = buyer(0);
    ASSERT_EQ(admin("/api/user/add", {{"id", b.id}, {"grade", grade}})["code"], 0);
    for (std::int64_t nub : {1, 3, 14}) {
      for (std::int64_t id : {goods, keyed}) {
        const Json quote = shop().api("/api/order/quote", {{"goods_id", id}, {"nub", nub}}, b.token);
        ASSERT_EQ(quote["code"], 0) << quote.dump();
        const Json created = order(b.token, id, nub);
        ASSERT_EQ(created["code"], 0) << created.dump();
        EXPECT_EQ(quote["data"]["money"], created["data"]["money"]) << "grade " << grade << " nub " << nub;
      }
    }
  }
  // A visitor sees the full price.
  EXPECT_EQ(shop().api("/api/order/quote", {{"goods_id", keyed}, {"nub", 3}})["data"]["money"], 3561);
}

}  // namespace orvane::test
