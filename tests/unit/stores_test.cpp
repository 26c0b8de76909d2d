/*
 * Checks the file-backed stores by writing real files, running a store on them and comparing the
 * exact bytes that come back. The cases share one fixture that gives a test its own folder, and a
 * second object bound to the same path sees what a restarted process would see. Expected texts are
 * built with kBom and utf8_to_gbk, so a change of encoding, line ending or padding makes a
 * comparison fail. Other cases run many threads against one store, or feed broken files to see
 * what a failed load leaves behind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "storage/ini_file.h"
#include "storage/json_store.h"
#include "storage/server_config.h"
#include "storage/session_list.h"
#include "util/digest.h"
#include "util/encoding.h"
#include "util/log.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The UTF-8 byte order mark as the three raw bytes a file begins with.
const std::string kBom = "\xEF\xBB\xBF";

// Binary mode keeps CRLF and the byte order mark as they are on disk. A missing file reads as an
// empty string, so a comparison with expected bytes fails instead of throwing.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  // The unnamed stream is closed at the end of this statement, so the bytes are in the file before
  // a store opens it.
  std::ofstream(file, std::ios::binary) << bytes;
}

// Fixture behind the aliases below. The test macros take the suite name from the alias, so tests
// of different stores get different folders although they share this class.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("orvane_stores_" + std::string(info->test_suite_name()) + "_" +
                                        info->name() + "_" + std::to_string(::getpid()));
    // Clears what an aborted run with the same process id may have left. Without it the tests that
    // expect a missing file could find an old one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

using JsonStoreTest = TempDir;

TEST_F(JsonStoreTest, KeepsBomOnSave) {
  const fs::path file = dir_ / "WebConf.json";
  write_bytes(file, kBom + R"({"title":"Orvane网","tixian_min":10000})");
  JsonStore store;
  ASSERT_TRUE(store.bind(file));
  EXPECT_EQ(store.text("title"), "Orvane网");
  store.set("title", "新标题");
  ASSERT_TRUE(store.save());
  // Reading the raw bytes is what shows the mark. Going through a second store could hide a lost
  // one.
  const std::string bytes = read_bytes(file);
  EXPECT_TRUE(bytes.starts_with(kBom));
  EXPECT_FALSE(fs::exists(dir_ / "WebConf.json.tmp"));
  JsonStore again;
  ASSERT_TRUE(again.bind(file));
  // The key that was not set has to survive the save unchanged, still as a number.
  EXPECT_EQ(again.snapshot(), Json({{"title", "新标题"}, {"tixian_min", 10000}}));
}

TEST_F(JsonStoreTest, KeepsGbkAndPlainUtf8OnSave) {
  const fs::path gbk_file = dir_ / "Tool.json";
  // GBK without a mark: the store has to find out the encoding from the bytes themselves and
  // remember it for the save.
  write_bytes(gbk_file, utf8_to_gbk(R"([{"name":"网盘工具","type":1}])"));
  // The constructor argument is the empty document. It also settles which kind of root bind
  // accepts: an array here, an object by default.
  JsonStore tools(Json::array());
  ASSERT_TRUE(tools.bind(gbk_file));
  EXPECT_EQ(tools.snapshot()[0]["name"], "网盘工具");
  tools.update([](Json& list) { list.push_back({{"name", "图片压缩"}}); });
  ASSERT_TRUE(tools.save());
  const std::string gbk_bytes = read_bytes(gbk_file);
  // The Chinese text in GBK bytes is not valid UTF-8, so a file silently converted on save would
  // fail here.
  EXPECT_FALSE(is_valid_utf8(gbk_bytes));
  EXPECT_NE(gbk_bytes.find(utf8_to_gbk("图片压缩")), std::string::npos);
  // The new entry lands at index 1, after the one read from the file.
  EXPECT_EQ(Json::parse(gbk_to_utf8(gbk_bytes))[1]["name"], "图片压缩");

  const fs::path utf8_file = dir_ / "plain.json";
  write_bytes(utf8_file, R"({"a":"中"})");
  JsonStore plain;
  ASSERT_TRUE(plain.bind(utf8_file));
  // Saved without a change, which must not add the mark that a newly created file gets.
  ASSERT_TRUE(plain.save());
  const std::string utf8_bytes = read_bytes(utf8_file);
  EXPECT_FALSE(utf8_bytes.starts_with(kBom));
  EXPECT_EQ(Json::parse(utf8_bytes)["a"], "中");
}

TEST_F(JsonStoreTest, MissingFileBindsEmptyAndBrokenFileFails) {
  JsonStore missing(Json::array());
  EXPECT_TRUE(missing.bind(dir_ / "none.json"));
  EXPECT_EQ(missing.snapshot(), Json::array());
  // Saving after a bind to a missing path creates the file.
  ASSERT_TRUE(missing.save());
  EXPECT_TRUE(read_bytes(dir_ / "none.json").starts_with(kBom));  // the default encoding

  // Three ways to fail: an object cut short, an array cut short after the mark, and valid JSON
  // with the wrong root.
  for (const std::string& broken : {std::string(R"({"a":)"), kBom + "[1,2", std::string("[]")}) {
    write_bytes(dir_ / "broken.json", broken);
    JsonStore store;  // expects an object, so "[]" does not fit either
    // Set before the bind to show that a failed load empties the store instead of keeping older
    // values.
    store.set("left", 1);
    EXPECT_FALSE(store.bind(dir_ / "broken.json")) << broken;
    EXPECT_EQ(store.snapshot(), Json::object()) << broken;
  }
}

TEST_F(JsonStoreTest, TypedReads) {
  JsonStore store;
  // One value per JSON type and spelling, so the reads below show how text, integer and boolean
  // convert between them.
  store.replace(Json{{"n", 12},      {"s", "34"},      {"e", ""},      {"f", 2.9},  {"t", true},
                     {"zh", "真"},   {"tx", "true"},   {"no", "假"},   {"one", 1},  {"neg", "-5x"}});
  EXPECT_EQ(store.text("n"), "12");
  EXPECT_EQ(store.text("s"), "34");
  EXPECT_EQ(store.text("absent"), "");
  // Fractions are cut, not rounded (2.9 gives 2), and text is read up to the first character that
  // is no digit ("-5x" gives -5). Empty text and a missing key both give 0.
  const std::pair<const char*, std::int64_t> ints[] = {{"n", 12}, {"s", 34}, {"e", 0}, {"f", 2}, {"absent", 0},
                                                        {"neg", -5}};
  for (const auto& [key, value] : ints) EXPECT_EQ(store.integer(key), value) << key;
  // True is the JSON value true or one of the texts "真" and "true". The number 1 is not, so a flag
  // stored as a number reads as false.
  const std::pair<const char*, bool> bools[] = {{"t", true},   {"zh", true}, {"tx", true},     {"no", false},
                                                {"one", false}, {"e", false}, {"absent", false}};
  for (const auto& [key, value] : bools) EXPECT_EQ(store.boolean(key), value) << key;
  // The result tells whether the key was there, so the second call on the same key is false.
  EXPECT_TRUE(store.erase("n"));
  EXPECT_FALSE(store.erase("n"));
  EXPECT_FALSE(store.contains("n"));
  // A missing key reads as null and get does not throw.
  EXPECT_TRUE(store.get("n").is_null());
}

TEST_F(JsonStoreTest, ConcurrentUpdatesLoseNothing) {
  JsonStore store;
  ASSERT_TRUE(store.bind(dir_ / "counter.json"));
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Reading and adding happen inside one update. If another thread could come between them,
        // increments would be lost and the total would stay below 6 * 300 = 1800. The first call
        // finds no "count", so a null has to count as 0. The second argument is true in rounds 0,
        // 50, 100 and so on.
        store.update([](Json& v) { v["count"] = json_integer(v["count"]) + 1; }, i % 50 == 0);
        // The key is different for each thread and round, so a lost insertion shows up in the
        // size.
        store.set("t" + std::to_string(t) + "_" + std::to_string(i), i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store.integer("count"), kThreads * kRounds);
  // 1800 keys from the rounds plus "count" make 1801.
  EXPECT_EQ(store.snapshot().size(), 1u + kThreads * kRounds);
  ASSERT_TRUE(store.save());
  JsonStore again;
  ASSERT_TRUE(again.bind(dir_ / "counter.json"));
  EXPECT_EQ(again.integer("count"), kThreads * kRounds);
}

using SessionListTest = TempDir;

TEST_F(SessionListTest, IssueReplaceLookupAndExpiry) {
  SessionList sessions;
  ASSERT_TRUE(sessions.bind(dir_ / "Session.json"));
  const std::int64_t now = 1700000000;
  // The user id goes in as text, while lookup below returns it as a number.
  const std::string first = sessions.issue_token("5", now);
  // 24 characters that alternate in case, starting with a lower-case letter at index 0.
  ASSERT_EQ(first.size(), 24u);
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_TRUE(i % 2 == 0 ? std::islower(static_cast<unsigned char>(first[i]))
                           : std::isupper(static_cast<unsigned char>(first[i])));

  // The end of a session is fixed when it is issued. The lookups below do not extend it.
  const std::int64_t expiry = now + SessionList::kLifetimeSeconds;
  EXPECT_EQ(sessions.lookup(first, now), 5);
  EXPECT_EQ(sessions.lookup(first, expiry), 5);                // time == now is still valid
  EXPECT_EQ(sessions.lookup(first, expiry + 1), std::nullopt);  // one second later it is not
  EXPECT_EQ(sessions.lookup("", now), std::nullopt);
  EXPECT_EQ(sessions.lookup("unknown", now), std::nullopt);

  // A second login (the desktop beside the phone) keeps the first.
  const std::string second = sessions.issue_token("5", now + 100);
  const std::string other = sessions.issue_token("7", now);
  EXPECT_EQ(sessions.lookup(first, now), 5);
  // Issued 100 seconds later, it ends 100 seconds later, and that last second still counts.
  EXPECT_EQ(sessions.lookup(second, expiry + 100), 5);
  EXPECT_EQ(sessions.lookup(other, now), 7);
  Json entries = sessions.snapshot();
  ASSERT_EQ(entries.size(), 3u);
  // The list holds the digest in place of the token, the time the session ends and not the time it
  // began, and the user id as text. Entries keep the order of issue.
  EXPECT_EQ(entries[0], Json({{"session", sha256_hex(first)}, {"time", expiry}, {"userid", "5"}}));
  EXPECT_EQ(entries[1], Json({{"session", sha256_hex(second)}, {"time", expiry + 100}, {"userid", "5"}}));

  // Logout ends one session; a password change (drop) ends all of the user's.
  EXPECT_TRUE(sessions.revoke(first));
  EXPECT_EQ(sessions.lookup(first, now), std::nullopt);
  EXPECT_EQ(sessions.lookup(second, now), 5);
  // Together with the second session this gives the user two, so drop has to remove more than the
  // first match.
  const std::string third = sessions.issue_token("5", now);
  sessions.drop("5");
  EXPECT_EQ(sessions.lookup(second, now), std::nullopt);
  EXPECT_EQ(sessions.lookup(third, now), std::nullopt);
  // What is left is the session of user 7, which a drop of user 5 must not touch.
  EXPECT_EQ(sessions.snapshot().size(), 1u);
  EXPECT_TRUE(sessions.revoke(other));
  // Revoking a token that is already gone changes nothing and reports false.
  EXPECT_FALSE(sessions.revoke(other));
  EXPECT_EQ(sessions.lookup(other, now), std::nullopt);
}

// Past ten sessions of one user the oldest ends, in memory and in the file.
TEST_F(SessionListTest, TheOldestOfElevenSessionsEnds) {
  const fs::path file = dir_ / "Session.json";
  SessionList sessions;
  ASSERT_TRUE(sessions.bind(file));
  std::vector<std::string> tokens;
  // One second apart, so the tokens have a clear order of age and the first is the oldest.
  for (int i = 0; i < 11; ++i) tokens.push_back(sessions.issue_token("5", 1000 + i));
  // Time 1000 lies before the end of all eleven, so a missing session here went because of the cap
  // and not by expiry.
  EXPECT_EQ(sessions.lookup(tokens[0], 1000), std::nullopt);
  for (int i = 1; i < 11; ++i) EXPECT_EQ(sessions.lookup(tokens[i], 1000), 5) << i;
  SessionList reloaded;
  ASSERT_TRUE(reloaded.bind(file));
  EXPECT_EQ(reloaded.snapshot().size(), SessionList::kPerUser);
  EXPECT_EQ(reloaded.lookup(tokens[0], 1000), std::nullopt);
  EXPECT_EQ(reloaded.lookup(tokens[10], 1000), 5);
  // The oldest of the reloaded list is the next to go.
  reloaded.issue_token("5", 2000);
  // After the reload the list holds tokens 1 to 10. One more login pushes out token 1 and leaves
  // token 2 as the oldest.
  EXPECT_EQ(reloaded.lookup(tokens[1], 1000), std::nullopt);
  EXPECT_EQ(reloaded.lookup(tokens[2], 1000), 5);
}

// Logins from many threads at once all reach the file.
TEST_F(SessionListTest, ConcurrentLoginsAreAllWritten) {
  const fs::path file = dir_ / "Session.json";
  SessionList sessions;
  ASSERT_TRUE(sessions.bind(file));
  // Sized beforehand so that the threads write to separate elements and need no lock. A push_back
  // from several threads would race.
  std::vector<std::string> tokens(40);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Thread 2 in round 3 fills slot 23 for user 123. With a different user per login the cap
      // per user does not end a session.
      for (int i = 0; i < 10; ++i) tokens[t * 10 + i] = sessions.issue_token(std::to_string(100 + t * 10 + i), 1000);
    });
  for (auto& thread : threads) thread.join();
  SessionList reloaded;
  ASSERT_TRUE(reloaded.bind(file));
  // Slot i belongs to user 100 + i, so a token stored under another user's id is caught as well as
  // a lost one.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(reloaded.lookup(tokens[i], 1000), 100 + i) << i;
}

// Every change reaches the file at once, as digests only, readable by the
// owner alone: a second list bound to the file sees what the first did.
TEST_F(SessionListTest, EveryChangeIsWrittenThroughAsDigests) {
  const fs::path file = dir_ / "Session.json";
  SessionList sessions;
  ASSERT_TRUE(sessions.bind(file));
  const std::string kept = sessions.issue_token("3", 1000);
  const std::string dropped = sessions.issue_token("4", 1000);
  // Three users, one for each outcome: kept, dropped by user, revoked by token.
  const std::string revoked = sessions.issue_token("6", 1000);
  sessions.drop("4");
  sessions.revoke(revoked);

  // No save is called before this read. The file must be up to date from the calls above alone.
  const std::string bytes = read_bytes(file);
  EXPECT_TRUE(bytes.starts_with(kBom));
  // The clear token must not appear in the file, not even for the session that is still valid.
  for (const auto& token : {kept, dropped, revoked}) EXPECT_EQ(bytes.find(token), std::string::npos) << bytes;
  // The mask leaves out special bits, so what is compared is plain read, write and execute for
  // owner, group and others.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  SessionList reloaded;
  ASSERT_TRUE(reloaded.bind(file));
  EXPECT_EQ(reloaded.lookup(kept, 1000), 3);
  EXPECT_EQ(reloaded.lookup(dropped, 1000), std::nullopt);
  EXPECT_EQ(reloaded.lookup(revoked, 1000), std::nullopt);
}

// Files of older releases hold clear tokens and may be world-readable.
TEST_F(SessionListTest, ClearTokensOfAnOlderFileBecomeDigests) {
  const fs::path file = dir_ / "Session.json";
  const std::string token = "aBcDeFgHiJkLmNoPqRsTuVwX";
  // Entries of this form differ from the current one in a single point: "session" holds the token
  // itself.
  write_bytes(file, kBom + Json::array({{{"session", token}, {"time", 5000}, {"userid", "9"}}}).dump());
  // Group and others may read the file at first. After the bind the mode has to be narrowed as
  // well as the contents rewritten.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);

  SessionList sessions;
  ASSERT_TRUE(sessions.bind(file));
  EXPECT_EQ(sessions.lookup(token, 1000), 9);
  // Without this rule the contents of the file could be used directly as logins.
  EXPECT_EQ(sessions.lookup(sha256_hex(token), 1000), std::nullopt) << "a stored digest is not a token";
  // Only a bind and two lookups came before, so it is the bind that rewrites an old file, without
  // waiting for the next login.
  const std::string bytes = read_bytes(file);
  EXPECT_EQ(bytes.find(token), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(sha256_hex(token)), std::string::npos) << bytes;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SessionListTest, SaveAndBindRoundTrip) {
  const fs::path file = dir_ / "Session.json";
  SessionList sessions;
  ASSERT_TRUE(sessions.bind(file));
  const std::string token = sessions.issue_token("1", 1000);
  sessions.issue_token("42", 2000);
  ASSERT_TRUE(sessions.save());
  EXPECT_TRUE(read_bytes(file).starts_with(kBom));

  SessionList loaded;
  ASSERT_TRUE(loaded.bind(file));
  // Compares the order of the entries too, which the cap relies on to find the oldest.
  EXPECT_EQ(loaded.snapshot(), sessions.snapshot());
  EXPECT_EQ(loaded.lookup(token, 1000), 1);

  // A list that already holds sessions is bound again to a file cut short. It must forget them, or
  // it would go on accepting tokens the file no longer holds.
  write_bytes(file, "[{\"session\":");
  EXPECT_FALSE(loaded.bind(file));
  EXPECT_EQ(loaded.lookup(token, 1000), std::nullopt);
}

using IniFileTest = TempDir;

TEST_F(IniFileTest, WritesGbkSectionsAndKeys) {
  IniFile ini;
  ini.set_file(dir_ / "Config.ini");
  // The arguments of read are key, then section. The file does not exist yet, which reads as an
  // empty value.
  EXPECT_EQ(ini.read("版本", "版本"), "");
  ASSERT_TRUE(ini.write("版本", "5.1", "版本"));
  // The arguments of write are key, value, section. Without a section the entry goes to [Config].
  ASSERT_TRUE(ini.write("资源工具", "1700000000"));
  ASSERT_TRUE(ini.write("端口", "80", "微信机器人"));
  ASSERT_TRUE(ini.write("是否已同意协议", "1"));
  // An existing key is changed where it stands and gets no second line: version 5.2 stays at the
  // top of the file.
  ASSERT_TRUE(ini.write("版本", "5.2", "版本"));
  // Sections appear in the order of their first write with a blank line between them. The last key
  // was written after the third section existed, yet it joins its own section in the middle.
  EXPECT_EQ(read_bytes(dir_ / "Config.ini"),
            utf8_to_gbk("[版本]\r\n版本=5.2\r\n\r\n[Config]\r\n资源工具=1700000000\r\n是否已同意协议=1\r\n\r\n"
                        "[微信机器人]\r\n端口=80\r\n"));
  EXPECT_EQ(ini.read("版本", "版本"), "5.2");
  EXPECT_EQ(ini.read("资源工具"), "1700000000");
  EXPECT_EQ(ini.read("端口", "微信机器人"), "80");
  EXPECT_EQ(ini.read("端口"), "");  // other section
  EXPECT_EQ(ini.read("RESOURCE", "config"), "");
}

TEST_F(IniFileTest, KeepsOtherLinesAndComments) {
  const fs::path file = dir_ / "Config.ini";
  // Covers what a rewrite could damage: a comment above the first section, spaces around "=", a
  // value ending in a backslash, a comment between keys, and a blank line before the next section.
  write_bytes(file, utf8_to_gbk("; 说明\r\n[config]\r\n迁移数据目录 = D:\\旧\\\r\n; 注释\r\n\r\n[访问量]\r\n"
                                "20240101=5\r\n"));
  IniFile ini;
  ini.set_file(file);
  EXPECT_EQ(ini.read("迁移数据目录"), "D:\\旧\\");  // section names ignore ASCII case
  // The rewritten line loses the spaces around "=" and an empty value leaves the key in place.
  ASSERT_TRUE(ini.write("迁移数据目录", ""));
  // A new key goes below the last line of its section that is not blank, so the gap before the
  // next section stays.
  ASSERT_TRUE(ini.write("Nginx反向代理", "shop.example.com"));
  ASSERT_TRUE(ini.write("20240102", "9", "访问量"));
  EXPECT_EQ(read_bytes(file),
            utf8_to_gbk("; 说明\r\n[config]\r\n迁移数据目录=\r\n; 注释\r\nNginx反向代理=shop.example.com\r\n\r\n"
                        "[访问量]\r\n20240101=5\r\n20240102=9\r\n"));
  EXPECT_EQ(ini.read("20240101", "访问量"), "5");

  // Line breaks or "=" would let a value or key add lines of its own.
  EXPECT_FALSE(ini.write("a", "x\r\n[Config]\r\nb=1"));
  EXPECT_FALSE(ini.write("a=b", "1"));
  // A "]" in the section name would end the header early.
  EXPECT_FALSE(ini.write("a", "1", "x]y"));
  // The refused writes must not have left part of their text in the file.
  EXPECT_EQ(ini.read("b"), "");
}

using ServerConfigTest = TempDir;

TEST_F(ServerConfigTest, ShippedFileRoundTripsByteExact) {
  const fs::path shipped = fs::path(SOURCE_ROOT) / "resources" / "site" / "配置.conf";
  const std::string bytes = read_bytes(shipped);
  ASSERT_TRUE(bytes.starts_with(kBom));
  ServerConfig config = ServerConfig::parse(bytes);
  EXPECT_GT(config.items().size(), 50u);
  // to_text leaves out the mark, so it is put back for the comparison.
  EXPECT_EQ(kBom + config.to_text(), bytes);

  ServerConfig loaded;
  ASSERT_TRUE(loaded.load(shipped));
  EXPECT_FALSE(loaded.get("端口").empty());
  ASSERT_TRUE(loaded.save(dir_ / "配置.conf"));
  EXPECT_EQ(read_bytes(dir_ / "配置.conf"), bytes);
}

TEST_F(ServerConfigTest, PadsNamesToWidthInGbkBytes) {
  // Name and colon are padded to 32 bytes as counted in GBK: 4 + 1 + 27 here, 2 + 1 + 29 for "IP".
  EXPECT_EQ(ServerConfig::format_line("端口", "80"), "端口:" + std::string(27, ' ') + "80");
  EXPECT_EQ(ServerConfig::format_line("IP", "*"), "IP:" + std::string(29, ' ') + "*");
  const std::string name31(31, 'n');  // 31 bytes + colon fill the width
  EXPECT_EQ(ServerConfig::format_line(name31, "v"), name31 + ":v");
  // 34 bytes in GBK, already over the width. The value follows the colon without a space.
  const std::string long_name = "WS防火墙-请求-同步到连接黑名单单单";
  EXPECT_EQ(ServerConfig::format_line(long_name, "假"), long_name + ":假");

  ServerConfig config;
  config.set("端口", "8080");
  config.set("数据库连接语句", "Driver=SQLite3 ODBC Driver;Database=C:/shop/data.db");
  // 14 bytes of name, the colon and 17 spaces again make 32. A config built from nothing uses
  // CRLF.
  EXPECT_EQ(config.to_text(), "端口:" + std::string(27, ' ') + "8080\r\n数据库连接语句:" + std::string(17, ' ') +
                                  "Driver=SQLite3 ODBC Driver;Database=C:/shop/data.db\r\n");
}

TEST_F(ServerConfigTest, ParsesColonsCommentsAndBlanks) {
  // The name ends at the first colon, so a value may hold colons of its own. The last line has
  // none and is therefore no item.
  const std::string text = "# 头\n\n跨域请求-允许来源:     http://a.example:8080/x\n空:\n"
                           "# 中间\nIP:*\n不是配置项\n";
  ServerConfig config = ServerConfig::parse(text);
  ASSERT_EQ(config.items().size(), 3u);
  EXPECT_EQ(config.get("跨域请求-允许来源"), "http://a.example:8080/x");
  // An item that is present but empty returns its empty value. The fallback is for missing names.
  EXPECT_EQ(config.get("空", "fallback"), "");
  EXPECT_EQ(config.get("IP"), "*");
  EXPECT_EQ(config.get("absent", "fallback"), "fallback");
  // LF files stay LF; comments and stray lines stay where they were.
  EXPECT_EQ(config.to_text(), "# 头\n\n跨域请求-允许来源:" + std::string(14, ' ') + "http://a.example:8080/x\n空:" +
                                  std::string(29, ' ') + "\n# 中间\nIP:" + std::string(29, ' ') + "*\n不是配置项\n");
  EXPECT_EQ(config.to_item_list()[0], Json({{"配置项", "跨域请求-允许来源"}, {"配置值", "http://a.example:8080/x"}}));
}

TEST_F(ServerConfigTest, IncludedFileAndSetExisting) {
  const fs::path main_file = dir_ / "配置.conf";
  // The second item names another file, which is looked up in the folder 配置 beside the main file.
  const std::string main_text = kBom + ServerConfig::format_line("端口", "80") + "\r\n" +
                                ServerConfig::format_line("包含文件", "数据库设置.conf") + "\r\n";
  const std::string included_text = kBom + "# 数据库\r\n" + ServerConfig::format_line("数据库-连接池大小", "8") + "\r\n";
  write_bytes(main_file, main_text);
  write_bytes(dir_ / "配置" / "数据库设置.conf", included_text);

  ServerConfig config;
  ASSERT_TRUE(config.load(main_file));
  EXPECT_EQ(config.get("数据库-连接池大小"), "8");
  // items() counts the main file's own two, while to_item_list() also holds the included one,
  // placed after them.
  EXPECT_EQ(config.items().size(), 2u);
  EXPECT_EQ(config.to_item_list().size(), 3u);
  EXPECT_EQ(config.to_item_list()[2]["配置项"], "数据库-连接池大小");

  // set adds a missing name, set_existing does not: it reports false and leaves the config as it
  // was.
  EXPECT_FALSE(config.set_existing("线程数", "20"));
  EXPECT_EQ(config.get("线程数"), "");
  EXPECT_EQ(config.items().size(), 2u);
  // Saving without a change must reproduce both files byte for byte, the comment line included.
  ASSERT_TRUE(config.save(main_file));
  EXPECT_EQ(read_bytes(main_file), main_text);
  EXPECT_EQ(read_bytes(dir_ / "配置" / "数据库设置.conf"), included_text);

  // One change in each file, followed by a single save, which has to put each value back where it
  // came from.
  EXPECT_TRUE(config.set_existing("端口", "81"));
  EXPECT_TRUE(config.set_existing("数据库-连接池大小", "4"));
  ASSERT_TRUE(config.save(main_file));
  ServerConfig again;
  ASSERT_TRUE(again.load(main_file));
  EXPECT_EQ(again.get("端口"), "81");
  EXPECT_EQ(again.get("数据库-连接池大小"), "4");
  EXPECT_EQ(again.items().size(), 2u);  // the included item stays in its own file
  EXPECT_EQ(read_bytes(dir_ / "配置" / "数据库设置.conf"),
            kBom + "# 数据库\r\n" + ServerConfig::format_line("数据库-连接池大小", "4") + "\r\n");
}

using LogTest = TempDir;

TEST_F(LogTest, ServerAndErrorFiles) {
  init_logs(dir_ / "日志", 15);
  log_info("started on port 80");
  log_error("database pool failed");
  log_message_box("提示", "保存成功");
  // An empty title drops the colon too, leaving just the text after the marker.
  log_message_box("", "无标题");
  // Both stay empty when a file is not found, so the searches below fail instead of passing by
  // accident.
  std::string server, errors;
  for (const auto& entry : fs::directory_iterator(dir_ / "日志")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("server_")) server = read_bytes(entry.path());
    if (name.starts_with("error_")) errors = read_bytes(entry.path());
    EXPECT_TRUE(name.ends_with(".log")) << name;
  }
  EXPECT_NE(server.find("started on port 80"), std::string::npos);
  // Errors go to both files, while ordinary lines stay out of the error file.
  EXPECT_NE(server.find("database pool failed"), std::string::npos);
  EXPECT_NE(server.find("[消息] 提示: 保存成功"), std::string::npos);
  EXPECT_NE(server.find("[消息] 无标题"), std::string::npos);
  EXPECT_NE(errors.find("database pool failed"), std::string::npos);
  EXPECT_EQ(errors.find("started on port 80"), std::string::npos);
}

}  // namespace
}  // namespace orvane
