// The catalogue services on a temporary database made from the shipped schema
// and seed (grades 1-4 with discounts 100, 95, 90, 85; categories 1-3).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/goods.h"
#include "catalogue/key_stock.h"
#include "catalogue/keys.h"
#include "catalogue/sorts.h"
#include "storage/database.h"
#include "storage_test_support.h"
#include "users/grades.h"

namespace orvane {
namespace {

// googletest builds a new fixture for each test, so every test starts from the same four goods and
// three keys. The members depend on their order: dir is declared before db and so outlives it, and
// goods is built from db and grades. The service exists before SetUp opens the database, so it can
// be used only after SetUp.
class CatalogueServices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.open(dir.path() / "data.db", 4));
    {
      // The inner block ends the life of conn before grades.load reads through db.
      auto conn = db.acquire();
      ASSERT_TRUE(conn->execute_script(testing_support::schema_sql())) << conn->last_error();
      ASSERT_TRUE(conn->execute_script(testing_support::seed_sql())) << conn->last_error();
      // The seed's goods make way for a few known ones; user 5 has grade 3
      // (discount 90).
      ASSERT_TRUE(conn->execute_script(
          "DELETE FROM keys; DELETE FROM goods;"
          "INSERT INTO user (id, name, grade) VALUES (5, 'member', 3);"
          "INSERT INTO goods (id, sort, name, price, price_agency, type, stock, sold_out, g_order) VALUES "
          "(1, 1, 'keys', 100, 0, 1, 2, 0, 1),"
          "(2, 2, 'free from grade 3', 1000, 3, 2, 0, 0, 2),"
          "(3, 1, 'free from grade 4', 50, 4, 3, 0, 0, 3),"
          "(4, 1, 'off sale', 100, 0, 1, 0, 1, 4);"
          "INSERT INTO keys (goods_id, keys, time) VALUES (1, 'A', 1), (1, 'B', 1), (3, 'C', 1);"));
    }
    // The grades are loaded once the seed is in place, because prices are worked out from the
    // cached grades and not only from the goods rows.
    ASSERT_TRUE(grades.load(db));
  }

  // Reads the first field of the first row, so the query should select a single integer column.
  // Without a row it gives -1, which cannot be mistaken for a count of zero.
  std::int64_t count(const std::string& sql) {
    auto row = db.first_row(sql);
    return row ? row->begin()->get<std::int64_t>() : -1;
  }

  // A shop front page as data, counting how often a page was written.
  Json find(const Caller& caller, const GoodsQuery& query) {
    // The callback runs only when a page has to be written anew. A page that is reused leaves
    // pages_written as it was, which is how the reuse test tells the two apart.
    auto text = goods.find(caller, query, [this](const Json& page) {
      ++pages_written;
      return page.dump();
    });
    EXPECT_TRUE(text.ok()) << text.failure().message;
    return text ? Json::parse(*text) : Json();
  }

  testing_support::TempDir dir;
  Database db;
  GradeCache grades;
  GoodsService goods{db, grades};
  int pages_written = 0;
};

TEST_F(CatalogueServices, SaveRefusesBadFormsWithTheirCodes) {
  struct Case {
    Json form;
    int code;
    const char* message;
  };
  // Price 0 is refused when no grade is named that gets the goods free. The edit of goods 1 ends
  // the same way because its stored price_agency is 0.
  const Case cases[] = {
      {{{"name", ""}, {"price", 10}}, 1031, "商品名错误"},
      {{{"name", "x"}, {"price", -1}}, 1033, "商品价格不能为负数"},
      {{{"name", "x"}, {"price", 10}, {"price_agency", -2}}, 1034, "免费领取等级ID不能为负数"},
      {{{"name", "x"}, {"price", 0}}, 1035, "商品价格不能为0，如果您希望免费发放请设置免费领取的用户等级"},
      // An edit is checked on the stored row merged with the form.
      {{{"id", 1}, {"price", 0}}, 1035, "商品价格不能为0，如果您希望免费发放请设置免费领取的用户等级"},
  };
  for (const auto& c : cases) {
    auto saved = goods.save(c.form);
    ASSERT_FALSE(saved.ok()) << c.form.dump();
    EXPECT_EQ(saved.failure().code, c.code) << c.form.dump();
    EXPECT_EQ(saved.failure().message, c.message) << c.form.dump();
  }
  // A refused form leaves no trace: there are still four goods, and goods 1 keeps its price of
  // 100.
  EXPECT_EQ(count("SELECT COUNT(*) FROM goods"), 4);
  EXPECT_EQ(count("SELECT price FROM goods WHERE id=1"), 100);
}

TEST_F(CatalogueServices, SaveAddsThenEditsWithTheStoredRow) {
  auto added = goods.save({{"name", "new goods"}, {"price", 250}, {"sort", 2}, {"type", 1}});
  ASSERT_TRUE(added.ok()) << added.failure().message;
  EXPECT_EQ(added->message, "添加成功！");
  const std::int64_t id = added->data["id"].get<std::int64_t>();
  EXPECT_EQ(count("SELECT price FROM goods WHERE id=" + std::to_string(id)), 250);

  // The id turns the save into an edit. The form brings only a new price, so name and sort must
  // come from the stored row and not be blanked.
  auto edited = goods.save({{"id", id}, {"price", 300}});
  ASSERT_TRUE(edited.ok()) << edited.failure().message;
  EXPECT_EQ(edited->message, "编辑成功！");
  auto row = db.first_row("SELECT name, price, sort FROM goods WHERE id=?", {id});
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["name"], "new goods");
  EXPECT_EQ((*row)["price"], 300);
  EXPECT_EQ((*row)["sort"], 2);
}

TEST_F(CatalogueServices, FindPricesForTheCallersGrade) {
  struct Case {
    Caller caller;
    // The price becomes 0 once the caller's grade reaches the goods' price_agency. User 5 has
    // grade 3, so goods 2 is free but goods 3, free from grade 4, still costs 50.
    std::vector<std::int64_t> price;           // goods 1, 2, 3
    // Worked out from the full price even where the goods are free to the caller, hence 899 for
    // goods 2. The product is cut and not rounded: 50 * 0.9f is just under 45 and shows 44.
    std::vector<std::int64_t> price_discount;  // goods 1, 2, 3
  };
  const Case cases[] = {
      {Caller{}, {100, 1000, 50}, {100, 1000, 50}},
      // 0.9f: 100 shows 89, 1000 shows 899; goods 2 is free from grade 3.
      {Caller{.user_id = 5}, {100, 0, 50}, {89, 899, 44}},
      // The administrator has grade 1 (discount 100).
      {Caller{.user_id = 1}, {100, 1000, 50}, {100, 1000, 50}},
  };
  for (const auto& c : cases) {
    const Json page = find(c.caller, GoodsQuery{});
    const Json& list = page["list"];
    ASSERT_EQ(list.size(), 3u) << "goods off sale are not listed";
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(list[i]["id"], i + 1);
      EXPECT_EQ(list[i]["price"], c.price[i]) << "user " << c.caller.user_id << " goods " << i + 1;
      EXPECT_EQ(list[i]["price_discount"], c.price_discount[i]) << "user " << c.caller.user_id << " goods " << i + 1;
    }
    // Goods 1 reports its two stored keys. Goods 2 has fixed content and no keys to count, so it
    // reports a marker instead of its stored 0.
    EXPECT_EQ(list[0]["stock"], 2);
    EXPECT_EQ(list[1]["stock"], kUncountedStock);
  }
}

TEST_F(CatalogueServices, FindFiltersAndPages) {
  // Only goods 2 is in category 2, while the word "free" is found in the names of goods 2 and 3.
  // As a wildcard, "%" would match all three listed goods.
  EXPECT_EQ(find(Caller{}, GoodsQuery{.sort = 2})["list"].size(), 1u);
  EXPECT_EQ(find(Caller{}, GoodsQuery{.word = "free"})["list"].size(), 2u);
  // "%" is taken literally.
  EXPECT_EQ(find(Caller{}, GoodsQuery{.word = "%"})["list"].size(), 0u);
  // Page 2 with a limit of 2: three goods are on sale, so the first page takes goods 1 and 2 and
  // only goods 3 is left.
  const Json second = find(Caller{}, GoodsQuery{.page = Page{2, 2}});
  ASSERT_EQ(second["list"].size(), 1u);
  EXPECT_EQ(second["list"][0]["id"], 3);
  // A limit past the cap is cut to 100.
  EXPECT_EQ(find(Caller{}, GoodsQuery{.page = Page{1, 1000}})["limit"], 100);
}

TEST_F(CatalogueServices, FindReusesAPageUntilTheDataChanges) {
  const Json first = find(Caller{}, GoodsQuery{});
  const Json again = find(Caller{}, GoodsQuery{});
  // Two equal requests, one page written: the second answer comes from the stored text.
  EXPECT_EQ(pages_written, 1);
  EXPECT_EQ(again, first);
  // Another grade is another page.
  find(Caller{.user_id = 5}, GoodsQuery{});
  EXPECT_EQ(pages_written, 2);

  // This change has to discard the stored page. Otherwise the next call would return the old list
  // of three goods and pages_written would stay at 2.
  ASSERT_TRUE(goods.set_sold_out(1, true).ok());
  const Json after = find(Caller{}, GoodsQuery{});
  EXPECT_EQ(pages_written, 3);
  EXPECT_EQ(after["list"].size(), 2u);
}

TEST_F(CatalogueServices, RemoveManyDeletesGoodsWithTheirKeys) {
  // An empty list is refused instead of being reported as zero goods deleted.
  auto refused = goods.remove_many({});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().code, kInvalid);
  EXPECT_EQ(refused.failure().message, "删除失败，数据库错误请联系管理员");

  // Goods 1 owns keys A and B and goods 3 owns C, so the keys table ends up empty. The message
  // counts the two goods, not the three keys.
  auto removed = goods.remove_many({1, 3});
  ASSERT_TRUE(removed.ok()) << removed.failure().message;
  EXPECT_EQ(removed->message, "成功删除2条数据");
  EXPECT_EQ(count("SELECT COUNT(*) FROM goods WHERE id IN (1, 3)"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM goods"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM keys"), 0);
}

TEST_F(CatalogueServices, RemoveTellsAMissingGoodsWithCodeZero) {
  auto missing = goods.remove(42);
  // An unknown id is not a failure here, so a caller has to read the message to tell it from a
  // real deletion.
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->message, "删除失败，未找到您要删除的商品。");
  auto removed = goods.remove(1);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->message, "删除成功");
  EXPECT_EQ(removed->data["nub"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM keys WHERE goods_id=1"), 0);
  // The key of goods 3 must survive; deleting by anything wider than the goods id would show here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM keys WHERE goods_id=3"), 1);
}

TEST_F(CatalogueServices, DeletingACategoryMovesItsGoodsToTheDefaultOne) {
  SortService sorts(db);
  // Both ids get the same refusal code, and neither reaches the step that moves goods.
  for (std::int64_t id : {0, 1}) {
    auto refused = sorts.remove(id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().code, 1032);
  }
  auto removed = sorts.remove(2);
  ASSERT_TRUE(removed.ok()) << removed.failure().message;
  EXPECT_EQ(removed->data["num"], 1);
  // Goods 2 is the only one in the deleted category. Its row must stay and point to the default
  // category, so that it does not refer to one that is gone.
  EXPECT_EQ(count("SELECT sort FROM goods WHERE id=2"), kDefaultSortId);
}

TEST_F(CatalogueServices, KeyImportOnlyForKeyGoodsAndRecountsTheStock) {
  KeyService keys(db);
  struct Case {
    std::int64_t goods_id;
    // An absent list differs from an empty one: std::nullopt stands for a request without a list
    // and has its own code.
    std::optional<std::vector<std::string>> list;
    int code;
  };
  const Case cases[] = {
      {0, std::vector<std::string>{"X"}, 1041},
      {42, std::vector<std::string>{"X"}, kInternal},
      {2, std::vector<std::string>{"X"}, kInternal},  // fixed content
      {1, std::nullopt, 1042},
  };
  for (const auto& c : cases) {
    auto refused = keys.add(c.goods_id, c.list);
    ASSERT_FALSE(refused.ok()) << c.goods_id;
    EXPECT_EQ(refused.failure().code, c.code) << c.goods_id;
  }
  // Only A, B and C are there, so none of the refused imports stored its "X".
  EXPECT_EQ(count("SELECT COUNT(*) FROM keys"), 3);

  // The empty entry counts as sent but not as stored, hence three and two in the message. The
  // stock goes from 2 to 4, for A, B, D and E.
  auto added = keys.add(1, std::vector<std::string>{"D", "", "E"});
  ASSERT_TRUE(added.ok()) << added.failure().message;
  EXPECT_EQ(added->message, "本次加入3张卡密,成功：2张");
  EXPECT_EQ(count("SELECT stock FROM goods WHERE id=1"), 4);
}

}  // namespace
}  // namespace orvane
