// The administrator's refill-card stock over real HTTP.
#include <gtest/gtest.h>
#include <iconv.h>

#include <regex>
#include <set>

#include "api_test_support.h"
#include "util/strings.h"

namespace orvane::test {
namespace {

// GBK bytes as UTF-8, decoded by the system's converter; "" when they are not GBK.
std::string decode_gbk(const std::string& bytes) {
  // iconv_open takes the target encoding first and the source second.
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in = bytes;
  // A two-byte GBK character becomes at most three UTF-8 bytes and ASCII stays one, so twice the
  // input is enough. The extra 16 keep the buffer non-empty for empty input.
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in_ptr = in.data();
  char* out_ptr = out.data();
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  // iconv moves both pointers and lowers both counts as it converts, which is why it works on
  // copies of the pointers and why out_left is the unused room afterwards.
  const std::size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return {};
  // Cuts the unused tail: 10 input bytes give a 36-byte buffer, and with 21 left over the text is
  // 15 bytes long.
  out.resize(out.size() - out_left);
  return out;
}

class RefillCards : public SharedShopTest {
 protected:
  // Money is in hundredths, so 1250 is a card of 12.5, as the export header prints it. The
  // parameter nub is how many cards to make.
  static Json create(const std::string& word, std::int64_t money, std::int64_t nub) {
    return admin("/api/refill-card/create", {{"word", word}, {"money", money}, {"nub", nub}});
  }
  // Uses EXPECT because gtest's ASSERT macros return void and cannot stand in a function with a
  // result. Callers check the size of the list themselves before indexing it.
  static std::vector<std::string> create_codes(const std::string& word, std::int64_t money, std::int64_t nub) {
    Json reply = create(word, money, nub);
    EXPECT_EQ(reply["message"], "添加充值卡成功") << reply.dump();
    std::vector<std::string> codes;
    for (const auto& code : reply["data"]["list"]) codes.push_back(code.get<std::string>());
    return codes;
  }
  // instr compares literally, so a word such as "sel%x-" is counted as written; LIKE would treat
  // its percent sign as a wildcard.
  static std::int64_t cards_like(const std::string& word) {
    return scalar("SELECT COUNT(*) FROM refill_card WHERE instr(keys, '" + word + "') > 0");
  }
  // Makes the call by hand and returns the raw reply, because the export is a GBK text file with
  // its name in a header and not a JSON answer.
  static HttpReply derive(const Json& params) {
    HttpCall call;
    call.method = "POST";
    call.body = params.dump();
    call.headers = {"Content-Type: application/json", "token: " + admin_token()};
    return http(shop().url("/api/refill-card/derive"), call);
  }
};

TEST_F(RefillCards, ThousandCardsExportAsGbkText) {
  const std::string word = "千张-";
  const auto codes = create_codes(word, 1250, 1000);
  ASSERT_EQ(codes.size(), 1000u);
  EXPECT_EQ(cards_like(word), 1000);
  // A set drops duplicates, so a size of 1000 proves that no code was given out twice.
  EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 1000u);

  HttpReply unused = derive({{"word", word}, {"money", 1250}, {"used", 1}});
  EXPECT_EQ(unused.body.find(word), std::string::npos) << "body is GBK, not UTF-8";
  EXPECT_TRUE(std::regex_match(unused.header("content-disposition"),
                               std::regex("attachment;fileName=充值卡：-\\d{8}-\\d{6}\\.txt")))
      << unused.header("content-disposition");
  const auto lines = split(decode_gbk(unused.body), "\r\n");
  // One header line and 1000 codes.
  ASSERT_EQ(lines.size(), 1001u);
  // rfind with position 0 tests for a prefix. The line ends with the export time, which differs on
  // each run and is left out of the comparison.
  EXPECT_EQ(lines[0].rfind("充值卡关键字筛选：千张-  充值卡面值筛选：12.5  是否已用筛选：未使用  导出数量：1000  导出时间:",
                           0),
            0u)
      << lines[0];
  // Compared as sets, since the order of the exported codes is not part of the check.
  EXPECT_EQ(std::set<std::string>(lines.begin() + 1, lines.end()), std::set<std::string>(codes.begin(), codes.end()));

  // With used cards possibly among them, a warning line comes first.
  exec("UPDATE refill_card SET time_out=1, user_id=1 WHERE keys='" + codes[0] + "'");
  // The used filter takes 0 for all cards, 1 for unused and 2 for used ones.
  const auto all = split(decode_gbk(derive({{"word", word}, {"used", 0}}).body), "\r\n");
  // The warning, the header and 1000 codes.
  ASSERT_EQ(all.size(), 1002u);
  EXPECT_EQ(all[0], "您导出的卡密中可能包含已使用的充值卡，请仔细检查，或在导出卡密处选择：未使用 进行筛选");
  EXPECT_NE(all[1].find("是否已用筛选：全部（包含已使用的充值卡）  导出数量：1000"), std::string::npos) << all[1];

  const auto used = split(decode_gbk(derive({{"word", word}, {"used", 2}}).body), "\r\n");
  ASSERT_EQ(used.size(), 2u);
  EXPECT_NE(used[0].find("是否已用筛选：已使用  导出数量：1"), std::string::npos) << used[0];
  EXPECT_EQ(used[1], codes[0]);
}

TEST_F(RefillCards, CreationLimitsAnswerCodeZeroAndStoreNothing) {
  struct Case {
    std::int64_t nub;
    std::int64_t money;
    const char* message;
  };
  const Case cases[] = {
      {1001, 100, "生成数量只能在1-1000之间"},
      {0, 100, "生成数量只能在1-1000之间"},
      {5, 0, "卡密面值必须大于0元"},
      {5, -100, "卡密面值必须大于0元"},
  };
  for (const auto& c : cases) {
    // The table lists nub before money, while create takes money first.
    Json reply = create("limit-", c.money, c.nub);
    EXPECT_EQ(reply["code"], 0) << reply.dump();
    EXPECT_EQ(reply["message"], c.message);
    EXPECT_EQ(reply["data"], Json::object());
  }
  EXPECT_EQ(cards_like("limit-"), 0);
}

TEST_F(RefillCards, SelectMatchesWholeCodesByKeysAndPartsByWord) {
  const auto codes = create_codes("sel%x-", 300, 2);
  ASSERT_EQ(codes.size(), 2u);
  auto select = [](const Json& params) { return admin("/api/refill-card/select", params); };

  Json exact = select({{"keys", codes[1]}});
  EXPECT_EQ(exact["message"], "获取成功");
  ASSERT_EQ(exact["data"]["list"].size(), 1u) << exact.dump();
  EXPECT_EQ(exact["data"]["list"][0]["keys"], codes[1]);
  EXPECT_EQ(exact["data"]["limit"], 50);
  // The prefix shared by both codes finds nothing here, because keys must equal a whole code.
  EXPECT_TRUE(select({{"keys", "sel%x-"}})["data"]["list"].empty());

  Json partial = select({{"word", "sel%x-"}, {"money", 300}});
  ASSERT_EQ(partial["data"]["list"].size(), 2u);
  EXPECT_EQ(partial["data"]["list"][0]["keys"], codes[1]) << "newest first";
  // "%" is a literal character, not a wildcard.
  for (const auto& row : select({{"word", "%"}, {"limit", 1000}})["data"]["list"])
    EXPECT_NE(row["keys"].get<std::string>().find('%'), std::string::npos) << row.dump();

  // A card counts as used once time_out is set, so this moves the first code from the unused
  // filter to the used one.
  exec("UPDATE refill_card SET time_out=5, user_id=1 WHERE keys='" + codes[0] + "'");
  Json unused = select({{"word", "sel%x-"}, {"used", 1}});
  ASSERT_EQ(unused["data"]["list"].size(), 1u);
  EXPECT_EQ(unused["data"]["list"][0]["keys"], codes[1]);
  Json used = select({{"word", "sel%x-"}, {"used", 2}});
  ASSERT_EQ(used["data"]["list"].size(), 1u);
  EXPECT_EQ(used["data"]["list"][0]["keys"], codes[0]);
}

TEST_F(RefillCards, DeleteOneSeveralAndUsed) {
  const auto codes = create_codes("del-", 100, 4);
  ASSERT_EQ(codes.size(), 4u);
  auto id_of = [](const std::string& code) { return scalar("SELECT id FROM refill_card WHERE keys='" + code + "'"); };

  Json one = admin("/api/refill-card/del", {{"id", id_of(codes[0])}});
  EXPECT_EQ(one["message"], "删除成功");
  EXPECT_EQ(one["data"]["num"], 1);

  // The last id belongs to no card made here. It does not fail the call, and the answer counts the
  // two rows really deleted, not the three ids sent.
  Json several = admin("/api/refill-card/del1", {{"list", Json::array({id_of(codes[1]), id_of(codes[2]), 987654})}});
  EXPECT_EQ(several["message"], "成功删除2条充值卡") << several.dump();
  Json none = admin("/api/refill-card/del1", {{"list", Json::array()}});
  EXPECT_EQ(none["code"], 2000);
  EXPECT_EQ(none["message"], "删除失败，数据库错误请联系管理员");
  // Of four cards, one went by del and two by del1; the refused empty list removed none.
  EXPECT_EQ(cards_like("del-"), 1);

  exec("UPDATE refill_card SET time_out=5, user_id=1 WHERE keys='" + codes[3] + "'");
  // Counted over the whole table, not just this test's cards, because the shop is shared and other
  // tests may have left used cards that clear removes too. It has to be read before the clear.
  const std::int64_t used = scalar("SELECT COUNT(*) FROM refill_card WHERE time_out IS NOT NULL");
  // An unused card that must survive the clear.
  const auto keep = create_codes("keep-", 100, 1);
  Json cleared = admin("/api/refill-card/clear");
  EXPECT_EQ(cleared["message"], "成功删除" + std::to_string(used) + "条已使用的充值卡");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM refill_card WHERE time_out IS NOT NULL"), 0);
  EXPECT_EQ(cards_like(keep[0]), 1);
}

TEST_F(RefillCards, OnlyTheAdministratorManagesCards) {
  const Buyer buyer = make_buyer(shop(), "cardpeeker", 0);
  ASSERT_FALSE(buyer.token.empty());
  for (const char* path : {"/api/refill-card/create", "/api/refill-card/del", "/api/refill-card/del1",
                           "/api/refill-card/select", "/api/refill-card/clear", "/api/refill-card/derive"}) {
    // One set of parameters serves all six routes, with a usable word, money, count, id and list,
    // so that the refusal comes from the caller's rights and not from a missing field.
    const Json params = {{"word", "peek-"}, {"money", 100}, {"nub", 1}, {"id", 1}, {"list", Json::array({1})}};
    EXPECT_EQ(shop().api(path, params, buyer.token)["code"], 2001) << path;
    EXPECT_EQ(shop().api(path, params)["code"], 2001) << path;
  }
  EXPECT_EQ(cards_like("peek-"), 0);
}

}  // namespace
}  // namespace orvane::test
