// The tool endpoints: the Qiniu upload token, the reachability check and the
// downloadable tool list, over real HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "api_test_support.h"
#include "loopback_server.h"
#include "payment_test_support.h"
#include "storage/ini_file.h"
#include "util/clock.h"

namespace orvane::test {
namespace {

// Runs one shop against a made-up list of 100 tools and against token services on loopback ports,
// and checks the JSON or plain text it answers. The suite set-up stops the shop, swaps in the tool
// list and settings, and starts it again, so the tests depend on that order and share the result.
// The token test also edits the shop's settings file while it runs. Tool names carry their index,
// which lets the paging and search tests tell from a name which slice came back.
constexpr std::int64_t kToolCount = 100;
// Written to Config.ini before the restart and expected back as time_new from both the list and
// the search.
constexpr std::int64_t kToolsFetchedAt = 1700000000;

// The token service: counts its calls and answers 500 until told to answer.
class FakeTokenService {
 public:
  FakeTokenService()
      : server_([this](int client) {
          auto call = read_call(client);
          // A connection that gives no readable call is dropped before the counter, so calls()
          // counts parsed requests only.
          if (!call) return;
          ++calls_;
          last_path_ = call->path;
          if (answering_) {
            send_answer(client, 200, R"({"token":"upload-token-1","expires":3600})");
          } else {
            send_answer(client, 500, "down", "text/plain");
          }
        }) {}
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  int calls() const { return calls_; }
  std::string last_path() const { return last_path_; }
  void answer(bool on) { answering_ = on; }

 private:
  std::atomic<int> calls_{0};
  std::atomic<bool> answering_{false};
  std::string last_path_;
  // Declared last, so the counter, switch and path its handler uses are built before the server
  // and destroyed after it.
  LoopbackServer server_;
};

// Every even tool is a "Tool", every odd one a "tool": the search respects case.
Json tool_list() {
  Json tools = Json::array();
  for (std::int64_t i = 0; i < kToolCount; ++i) {
    // Zero padding keeps every number three digits long, so "工具09" matches 090 to 099 and nothing
    // else. Indexes stay below 100, well within the buffer.
    char number[8];
    std::snprintf(number, sizeof number, "%03d", static_cast<int>(i));
    tools.push_back({{"url", std::string("/file/tools/") + number + ".zip"},
                     {"name", std::string("工具") + number + (i % 2 == 0 ? " Tool" : " tool")},
                     {"size", "1M"},
                     {"time", "2026-01-01"},
                     {"type", 1}});
  }
  return tools;
}

class Tools : public ::testing::Test {
 protected:
  // One shop, started once to lay out its data folder, then again with a
  // tool list of its own and no tool list download (the address is local
  // and the last download recent).
  static void SetUpTestSuite() {
    fixture_ = std::make_unique<ShopFixture>();
    Shop& s = fixture_->shop;
    // The files are replaced only while the shop is down; the start below then picks them up. A
    // failed ASSERT leaves set-up at once and skips the remaining steps.
    ASSERT_EQ(s.stop(), 0);
    write_file(s.data_dir() / "数据" / "Tool.json", tool_list().dump(2));
    IniFile ini;
    ini.set_file(config_ini());
    ini.write("资源工具", std::to_string(kToolsFetchedAt));
    ini.write("资源工具地址", "http://127.0.0.1:9", "程序设置");
    ASSERT_TRUE(s.start()) << s.output();
  }
  // Destroys the shop when the suite ends instead of leaving it to static destruction at program
  // exit.
  static void TearDownTestSuite() { fixture_.reset(); }
  static Shop& shop() { return fixture_->shop; }
  static std::filesystem::path config_ini() { return fixture_->shop.data_dir() / "数据" / "Config.ini"; }
  // Edits the settings file under the running shop; the token test counts on the next request
  // seeing the change without a restart. A failed write ends only this helper, and the calling
  // test carries on.
  static void set_program_setting(const std::string& key, const std::string& value) {
    IniFile ini;
    ini.set_file(config_ini());
    ASSERT_TRUE(ini.write(key, value, "程序设置"));
  }
  // The fetch time stays far from now, so the recent-download check that keeps
  // the list is the one this suite controls.
  static std::unique_ptr<ShopFixture> fixture_;
};
std::unique_ptr<ShopFixture> Tools::fixture_;

// A service that is down is asked once a minute, not on every request.
TEST_F(Tools, QiniuTokenIsFetchedOnceAndAFailureIsKeptForAMinute) {
  // Asked before this test has written any service address, so the error comes without a token
  // service to call.
  const Json unset = shop().api("/api/tool/qiniu");
  EXPECT_EQ(unset["code"], 2000) << unset.dump();
  EXPECT_EQ(unset["message"], "请求失败，总服务器内部错误");

  FakeTokenService down;
  set_program_setting("七牛令牌服务地址", down.base());
  // The first request gets the 500 and the next two must be answered from the kept failure, hence
  // one call in total. The loop has to finish within the minute the failure is kept.
  for (int call = 0; call < 3; ++call) {
    const Json failed = shop().api("/api/tool/qiniu");
    EXPECT_EQ(failed["code"], 2000) << failed.dump();
  }
  EXPECT_EQ(down.calls(), 1) << "the failure is kept";
  EXPECT_EQ(down.last_path(), "/api.php");

  // Another service address starts afresh.
  FakeTokenService service;
  // Must be switched on before the first request to this address; a 500 here would be kept and
  // fail the whole loop.
  service.answer(true);
  set_program_setting("七牛令牌服务地址", service.base());
  for (int call = 0; call < 3; ++call) {
    const Json token = shop().api("/api/tool/qiniu");
    EXPECT_EQ(token["code"], 0) << token.dump();
    EXPECT_EQ(token["message"], "token");
    EXPECT_EQ(token["data"], (Json{{"token", "upload-token-1"}, {"expires", 3600}}));
  }
  EXPECT_EQ(service.calls(), 1) << "the answer is kept";
}

TEST_F(Tools, OkAnswersPlainTextTrueOnlyForTheShopKey) {
  // The self-check has a secret of its own: the phone's bind key is not it.
  EXPECT_EQ(shop().post("/api/tool/ok", {{"key", web_setting(shop(), "kelpay_key")}}).body, "false");
  const std::string key = purpose_secret(shop(), "self-check");
  ASSERT_FALSE(key.empty());
  // Swaps the case of each letter, as "aB3f" to "Ab3F". A secret with no letters would come out
  // unchanged, which is why its expected answer is worked out in the table.
  std::string other_case = key;
  for (char& c : other_case) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
  // Near misses of the key: one character too many, the first one missing, the case swapped, and
  // nothing at all.
  const struct {
    std::string key;
    std::string answer;
  } cases[] = {
      {key, "true"},
      {key + "x", "false"},
      {key.substr(1), "false"},
      {other_case, other_case == key ? "true" : "false"},
      {"", "false"},
  };
  for (const auto& c : cases) {
    const HttpReply reply = shop().post("/api/tool/ok", {{"key", c.key}});
    EXPECT_EQ(reply.body, c.answer) << c.key;
    // Searching from position 0 makes this a starts-with test, so a charset after the type is
    // accepted.
    EXPECT_EQ(reply.header("content-type").rfind("text/plain", 0), 0u) << reply.header("content-type");
  }
}

TEST_F(Tools, ToolListPages) {
  const struct {
    // Kept as Json so a row can send numbers or numeric strings, as "2" and "7" do.
    Json page, limit;
    std::int64_t page_out, limit_out, count, page_max;
    std::string first;
  } cases[] = {
      {1, 0, 1, 50, 50, 3, "工具000 Tool"},
      {2, 50, 2, 50, 50, 3, "工具050 Tool"},
      {3, 50, 3, 50, 0, 3, ""},
      {0, 30, 1, 30, 30, 4, "工具000 Tool"},
      {4, 30, 4, 30, 10, 4, "工具090 Tool"},
      {"2", "7", 2, 7, 7, 15, "工具007 tool"},
      {1, 1000, 1, 1000, 100, 1, "工具000 Tool"},
      {std::int64_t{9223372036854775807LL}, 2, 9223372036854775807LL, 2, 0, 51, ""},
  };
  // page_max is expected to be 100 / limit + 1 in whole numbers: limit 30 gives 4, with 10 tools
  // on the last page, and limit 50 gives 3, with page 3 empty. Limit 0 falls back to 50 and page 0
  // to page 1. Page 2 of 7 starts at index 7. The largest 64-bit page number must give an empty
  // list, although its offset would not fit in 64 bits.
  for (const auto& c : cases) {
    const Json reply = shop().api("/api/pan/list", {{"page", c.page}, {"limit", c.limit}});
    const std::string label = c.page.dump() + "/" + c.limit.dump();
    ASSERT_EQ(reply["code"], 0) << label << reply.dump();
    EXPECT_EQ(reply["message"], "获取成功");
    const Json& data = reply["data"];
    EXPECT_EQ(data["page"], c.page_out) << label;
    EXPECT_EQ(data["limit"], c.limit_out) << label;
    EXPECT_EQ(data["total"], kToolCount) << label;
    EXPECT_EQ(data["page_max"], c.page_max) << label;
    EXPECT_EQ(data["time_new"], kToolsFetchedAt) << label;
    // Stops the test on a wrong size, because the next line reads the first element.
    ASSERT_EQ(data["list"].size(), static_cast<std::size_t>(c.count)) << label;
    if (c.count > 0) EXPECT_EQ(data["list"][0]["name"], c.first) << label;
  }
}

TEST_F(Tools, ToolSearchRespectsCase) {
  const struct {
    std::string word;
    std::size_t count;
    std::string first, last;
  } cases[] = {
      {"Tool", 50, "工具000 Tool", "工具098 Tool"},
      {"tool", 50, "工具001 tool", "工具099 tool"},
      {"工具09", 10, "工具090 Tool", "工具099 tool"},
      {"TOOL", 0, "", ""},
  };
  for (const auto& c : cases) {
    const Json reply = shop().api("/api/pan/select", {{"word", c.word}});
    ASSERT_EQ(reply["code"], 0) << c.word << reply.dump();
    const Json& data = reply["data"];
    ASSERT_EQ(data["list"].size(), c.count) << c.word;
    // A search answers with all matches on one page, so limit equals the number found. Without a
    // match both are 0 while page_max stays 1.
    EXPECT_EQ(data["total"], c.count);
    EXPECT_EQ(data["limit"], c.count);
    EXPECT_EQ(data["page"], 1);
    EXPECT_EQ(data["page_max"], 1);
    EXPECT_EQ(data["time_new"], kToolsFetchedAt);
    if (c.count > 0) {
      EXPECT_EQ(data["list"].front()["name"], c.first) << c.word;
      EXPECT_EQ(data["list"].back()["name"], c.last) << c.word;
    }
  }
  // An empty word is refused instead of matching the whole list.
  const Json empty = shop().api("/api/pan/select", {{"word", ""}});
  EXPECT_EQ(empty["code"], 2000) << empty.dump();
  EXPECT_EQ(empty["message"], "获取失败");
}

}  // namespace
}  // namespace orvane::test
