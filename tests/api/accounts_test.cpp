// Accounts and sessions, and the identification and access rules of the
// request filters, over real HTTP.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <regex>
#include <thread>

#include "api_test_support.h"
#include "fake_smtp.h"
#include "util/digest.h"
#include "storage/ini_file.h"
#include "users/invite_code.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// Runs a real shop process and checks accounts over HTTP: registration, login, sessions, password
// recovery, QQ login and the request filters. Each test gets its own fixture object, so counters,
// sessions and settings start afresh, while inside a test the order of calls matters because
// failed logins, sign-ups and one-time codes add up or get used. The helpers below turn common
// requests into a single value such as a token or a yes/no. Settings and stored sessions are
// edited while the shop is stopped and take effect at the next start. Where a reply is not proof
// enough, a test looks into the database or the session file itself.
constexpr const char* kBom = "\xEF\xBB\xBF";

// Parses without exceptions: malformed text gives a discarded value instead of a throw, so the
// caller has to test the result's type before using it.
Json read_bom_json(const fs::path& file) {
  std::string text = read_file(file);
  // rfind with position 0 looks at the start alone, which makes this a "starts with" test; the
  // mark is three bytes long, hence the erase of 3. A file without the mark is parsed as it is.
  if (text.rfind(kBom, 0) == 0) text.erase(0, 3);
  return Json::parse(text, nullptr, false);
}

// Puts the byte order mark back in front whether or not the file had one before; the reading side
// copes with both.
void write_bom_json(const fs::path& file, const Json& value) { write_file(file, kBom + value.dump(2)); }

// Changes the site settings while the shop is stopped, then starts it again.
void edit_web_conf(Shop& shop, const Json& changes) {
  // The shop has to be down before the document changes, and the start afterwards is what makes it
  // read the new values. Tokens taken before this call stay usable only as far as sessions survive
  // a restart.
  shop.stop();
  edit_settings_document(shop, "WebConf", changes);
  // An ASSERT leaves just the function it stands in. After a failed start the test is marked as
  // failed, but the calling test still runs on.
  ASSERT_TRUE(shop.start()) << shop.output();
}

// Returns the whole reply so that callers can check code and message. The request carries no
// X-Real-IP header, so it counts as coming from the machine itself and not as one visitor's
// sign-up.
Json register_user(const Shop& shop, const std::string& user, const std::string& password,
                   const std::string& qq = "10001", const Json& extra = Json::object()) {
  Json params = {{"user", user}, {"password", password}, {"qq", qq}};
  // update() adds new keys and overwrites equal ones: an extra of {"sid": ...} gives a fourth
  // parameter, an extra "qq" would replace the one passed above.
  params.update(extra);
  return shop.api("/api/user/register", params);
}

// As the shop's own pages send it: the session cookie counts only with the
// shop's origin.
Json with_header(const Shop& shop, const std::string& path, const std::string& header) {
  return shop.post(path, Json::object(), {header, "Origin: " + shop.url("")}).json();
}

// Tells from data.ok whether the single given header names a user. The reply code is no help here,
// since this route answers 0 for anonymous callers too.
bool identified(const Shop& shop, const std::string& header) {
  Json reply = with_header(shop, "/api/user/checklogin1", header);
  return reply["data"].value("ok", false);
}

// The same call from another loopback address, so the shop sees another client.
Json post_from(const Shop& shop, const std::string& address, const std::string& path, const Json& params) {
  HttpCall call;
  call.method = "POST";
  call.body = params.dump();
  call.headers = {"Content-Type: application/json"};
  // Binds the sending side of the connection. On Linux the whole loopback range can be used as a
  // source without any setup, so a second client needs no second machine.
  call.local_address = address;
  return http(shop.url(path), call).json();
}

// What the token pages do with the code of their address: the token, or "".
std::string redeem_code(const Shop& shop, const std::string& code) {
  const Json reply = shop.api("/api/user/login/code", {{"code", code}});
  // The code is tested first, so data is not touched on a refusal. An empty result therefore means
  // "refused", and callers must check for it before using the token, or their next call would be
  // anonymous.
  return reply["code"] == 0 ? reply["data"].value("token", std::string()) : std::string();
}

// Unlike the checklogin1 route, this one answers with a non-zero code (2003) when the token names
// no live session, so the code alone decides.
bool logged_in(const Shop& shop, const std::string& token) {
  return shop.api("/api/user/checklogin", {}, token)["code"] == 0;
}

// Gives the value of the first matching parameter, without percent-decoding, and an empty string
// when the key is absent. The key goes into the pattern unescaped, so it must hold no regex
// characters. For "/page?code=ab&user=x" the key "code" gives "ab".
std::string query_value(const std::string& url, const std::string& key) {
  std::smatch m;
  // The leading [?&] keeps "code" from matching inside a longer key such as "xcode". It also finds
  // a parameter behind a second question mark, which the QQ test needs: there "state" sits inside
  // the unencoded callback address.
  if (!std::regex_search(url, m, std::regex("[?&]" + key + "=([^&#]*)"))) return {};
  return m[1];
}

// Googletest builds a new object of this class for every test, so no test sees accounts or
// counters left by another.
class AccountsTest : public ::testing::Test {
 protected:
  ShopFixture fixture;
  // Refers into the member above and must stay declared after it, because members are initialised
  // in the order of their declaration.
  Shop& shop = fixture.shop;
};

}  // namespace

// ----- registration ----------------------------------------------------------

TEST_F(AccountsTest, RegistrationChecksItsInputInOrder) {
  // Every one of these five inputs breaks a single rule: a quote in the name, 5 characters, 21
  // characters, a 5-character password, an empty QQ number. None may create an account, since
  // alice01 still has to be free for the good call that follows.
  EXPECT_EQ(register_user(shop, "bad'name", "secret1")["message"], "账号或密码禁止输入特殊字符");
  EXPECT_EQ(register_user(shop, "short", "secret1")["message"], "账号 6-20长度");
  EXPECT_EQ(register_user(shop, "abcdefghijklmnopqrstu", "secret1")["message"], "账号 6-20长度");
  EXPECT_EQ(register_user(shop, "alice01", "12345")["message"], "密码 6-20长度");
  EXPECT_EQ(register_user(shop, "alice01", "secret1", "")["message"], "QQ号码必须填写");

  Json ok = register_user(shop, "alice01", "secret1");
  EXPECT_EQ(ok["code"], 0) << ok;
  EXPECT_EQ(ok["message"], "注册成功！");
  EXPECT_EQ(ok["data"]["user"], "alice01");
  // Searches the whole serialised reply, so the password is found in whatever field it might turn
  // up.
  EXPECT_EQ(ok.dump().find("secret1"), std::string::npos) << "the password is never echoed: " << ok;
  // The identical request again: the name is now taken, and code 2002 sets this apart from the
  // input errors' texts above.
  Json again = register_user(shop, "alice01", "secret1");
  EXPECT_EQ(again["code"], 2002);
  EXPECT_EQ(again["message"], "该用户已经被注册");

  // Three Chinese characters are six GBK bytes: long enough.
  EXPECT_EQ(register_user(shop, "张三丰", "secret1")["code"], 0);
}

// The name check and the insert are apart; the unique index on the name
// decides, and a loser of that race gets the same answer as a late comer.
TEST_F(AccountsTest, ConcurrentRegistrationsOfOneNameLeaveOneAccount) {
  // IF NOT EXISTS lets this pass whether or not the database already has an index of that name.
  // Without a unique index two inserts that both passed the name check could both succeed.
  sql_exec(shop_db(shop), "CREATE UNIQUE INDEX IF NOT EXISTS user_name_once ON user(name)");
  for (const std::string name : {"racer01", "racer02", "racer03"}) {
    std::vector<Json> replies(4);
    std::vector<std::thread> callers;
    // Each thread writes to its own element of a vector that already has its final size, so no
    // lock is needed and the references stay valid. The captured name lives until the joins at the
    // end of the same round.
    for (auto& result : replies) callers.emplace_back([&] { result = register_user(shop, name, "secret1"); });
    for (auto& caller : callers) caller.join();
    int created = 0;
    for (const auto& result : replies) {
      // A loser must get the plain "already registered" answer; a database error showing through
      // would fail here even though it also creates no account.
      if (result["code"] == 0) ++created;
      else EXPECT_EQ(result["message"], "该用户已经被注册") << result;
    }
    // Neither zero nor two will do: one caller has to win. The count in the table then confirms it
    // independently of what the replies claimed.
    EXPECT_EQ(created, 1) << name;
    EXPECT_EQ(sql_scalar(shop_db(shop), "SELECT COUNT(*) FROM user WHERE name='" + name + "'"), 1);
  }
}

TEST_F(AccountsTest, PasswordsAreStoredAsHashes) {
  ASSERT_EQ(register_user(shop, "hashme1", "secret1")["code"], 0);
  const std::string admin = shop.admin_token();
  Json list = shop.api("/api/user/select", {{"word", "hashme1"}}, admin);
  ASSERT_EQ(list["code"], 0) << list;
  // The name is unique, so one row is expected; the ASSERT also protects the index 0 in the next
  // check.
  ASSERT_EQ(list["data"]["list"].size(), 1u);
  EXPECT_FALSE(list["data"]["list"][0].contains("password"));
  // SQLite: the whole file, pages and log alike; PostgreSQL: the stored rows.
  const std::string stored = on_postgres() ? sql_text(shop_db(shop), "SELECT * FROM user") : std::string();
  // The process has ended before the file is read, so no write is under way. The PostgreSQL rows
  // were fetched beforehand.
  shop.stop();
  const std::string db = (shop.data_dir() / "数据" / "data.db").string();
  const std::string bytes = on_postgres() ? stored : read_file(db);
  // This absence would also hold for an empty or wrong file. The next check, which needs a hash in
  // the same bytes, shows that the right data was searched.
  EXPECT_EQ(bytes.find("secret1"), std::string::npos);
  // The m parameter counts KiB: 19456 / 1024 = 19 MiB. Changing the shop's hashing cost means
  // changing this prefix here and in the next test.
  EXPECT_NE(bytes.find("$argon2id$v=19$m=19456,t=2,p=1$"), std::string::npos) << "19 MiB, two passes";
}

// Hashes of older releases (64 MiB) still verify and are replaced by the
// current form at the next good login.
TEST_F(AccountsTest, AnOlderHashIsReplacedAtTheNextGoodLogin) {
  ASSERT_EQ(register_user(shop, "oldhash1", "secret1")["code"], 0);
  char older[crypto_pwhash_STRBYTES];
  // sodium_init returns 0 the first time, 1 if it was already done and -1 on failure, so anything
  // from 0 up is fine.
  ASSERT_GE(sodium_init(), 0);
  // 7 is the length of the password without its terminating zero; it must change together with the
  // literal. The result is a zero-terminated text that fits the STRBYTES buffer.
  ASSERT_EQ(crypto_pwhash_str(older, "secret1", 7, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
  // Written straight into the table, because registering through the shop would store a hash of
  // the current form.
  insert_row(shop_db(shop), "user", {{"name", "oldhash2"}, {"password", older}, {"grade", 1}});
  // The failed login comes first on purpose: it must leave the stored hash alone, which the next
  // line compares byte for byte. sql_text ends its row with a newline, hence the one added there.
  EXPECT_EQ(shop.login("oldhash2", "wrong11"), "");
  EXPECT_EQ(sql_text(shop_db(shop), "SELECT password FROM user WHERE name='oldhash2'"), std::string(older) + "\n");
  EXPECT_NE(shop.login("oldhash2", "secret1"), "");
  const std::string now = sql_text(shop_db(shop), "SELECT password FROM user WHERE name='oldhash2'");
  EXPECT_TRUE(now.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << now;
  // Logs in once more, now against the replaced hash, to show that the rewrite kept the same
  // password valid.
  EXPECT_NE(shop.login("oldhash2", "secret1"), "");
}

// Each failed check costs a hash; after a few the (account, address), and
// after more the address, is refused before any hash, whichever route tried
// the password.
TEST_F(AccountsTest, FailedPasswordsAreThrottledPerAccountAndPerAddress) {
  ASSERT_EQ(register_user(shop, "target01", "secret1")["code"], 0);
  ASSERT_EQ(register_user(shop, "bystand1", "secret1")["code"], 0);
  // All three requests carry the right password, so once the limit is reached a refusal cannot be
  // put down to a wrong one.
  const Json login = {{"user", "target01"}, {"password", "secret1"}};
  const Json admin_login = {{"user", "target01"}, {"password", "secret1"}, {"type", "admin"}};
  const Json change = {{"user", "target01"}, {"password", "secret1"}, {"newPassword", "newpass1"}};
  // Five failures of the account, one of them an administrator login of a
  // user account, none refused yet.
  const std::vector<std::pair<std::string, Json>> failures = {
      {"/api/user/login", {{"user", "target01"}, {"password", "wrong11"}}},
      {"/api/user/login", admin_login},
      {"/api/user/updatepwd", {{"user", "target01"}, {"password", "wrong11"}, {"newPassword", "newpass1"}}},
      {"/api/user/login", {{"user", "target01"}, {"password", "wrong22"}}},
      {"/api/user/updatapwd", {{"user", "target01"}, {"password", "wrong22"}, {"newPassword", "newpass1"}}},
  };
  for (const auto& [path, params] : failures) {
    Json result = shop.api(path, params);
    EXPECT_NE(result["code"], 0) << path << result;
    // The throttle message must not show up yet: all five have to fail for their own reason. Both
    // spellings of the password-change route and the administrator login feed the same count.
    EXPECT_EQ(result["message"].get<std::string>().find("登录失败次数过多"), std::string::npos) << path << result;
  }

  // Sixth, seventh and eighth try after five failures, one for each kind of request. They are
  // refused although the password is right, and they do not add to the count, which matters for
  // the sum further down.
  for (const auto& [address, path, params] :
       {std::tuple{"127.0.0.1", "/api/user/login", login}, std::tuple{"127.0.0.1", "/api/user/login", admin_login},
        std::tuple{"127.0.0.1", "/api/user/updatepwd", change}}) {
    Json refused = post_from(shop, address, path, params);
    EXPECT_EQ(refused["code"], 2002) << address << path << refused;
    EXPECT_EQ(refused["message"], "登录失败次数过多，请15分钟后再试") << address << path;
  }
  // The failures of one address never close the account to another.
  Json own = post_from(shop, "127.0.0.2", "/api/user/login", login);
  EXPECT_EQ(own["code"], 0) << own;
  // The address has five failures by now, which closes it for target01 but is still below the
  // limit for the address as a whole.
  EXPECT_NE(shop.login("bystand1", "secret1"), "") << "another account from the same address";

  // Unknown names count for the address (15 more make 20).
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(shop.api("/api/user/login", {{"user", "ghost" + std::to_string(100 + i)}, {"password", "x"}})["code"],
              2000);
  // bystand1 never failed, so this refusal comes from the address total: 5 + 15 = 20. Had the
  // three refused tries counted as well, 5 + 3 + 15 = 23 would have passed the limit inside the
  // loop, and the last unknown names would not have got code 2000.
  EXPECT_EQ(shop.api("/api/user/login", {{"user", "bystand1"}, {"password", "secret1"}})["message"],
            "登录失败次数过多，请15分钟后再试");
  Json other_address = post_from(shop, "127.0.0.2", "/api/user/login", {{"user", "bystand1"}, {"password", "secret1"}});
  EXPECT_EQ(other_address["code"], 0) << other_address;
}

// Behind the owner's proxy (127.0.0.1 names the client in X-Real-IP) thirty
// addresses guessing the owner's password never keep the owner out.
TEST_F(AccountsTest, OwnerLogsInWhileThirtyAddressesSendBadLogins) {
  // Shared by all the threads: the flag ends their loops, the counters collect what they saw. All
  // three are atomic because the threads and the test body use them without a lock.
  std::atomic<bool> attacking{true};
  std::atomic<int> attempts{0};
  std::atomic<int> slowed{0};
  std::vector<std::thread> attackers;
  for (int i = 0; i < 30; ++i)
    attackers.emplace_back([&, i] {
      // i is captured by value, as the loop variable changes and is gone while the threads still
      // run. The values 0 to 29 give the last parts 1 to 30, one client address per thread.
      const std::string from = "X-Real-IP: 198.51.100." + std::to_string(i + 1);
      while (attacking) {
        // The counter makes each guess a new password, and at the same time counts the requests
        // sent.
        const Json answer = shop.post("/api/user/login", {{"user", "owner519"},
                                                          {"password", "guess" + std::to_string(attempts++)},
                                                          {"type", "admin"}},
                                      {from}).json();
        // value() with a default copes with a reply that has no message. The text is the short
        // "wait one second" answer, not the 15-minute refusal of the test above.
        if (answer.value("message", "") == "登录尝试过于频繁，请1秒后再试") ++slowed;
      }
    });
  int owner_logins = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the attack is under way
  for (int round = 0; round < 5; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Comes from an address none of the threads uses, so what is counted against their addresses
    // must not touch it, though the account is the same.
    const HttpReply reply = shop.post("/api/user/login", {{"user", "owner519"}, {"password", "owner519"},
                                                          {"type", "admin"}},
                                      {"X-Real-IP: 203.0.113.9"});
    const Json answer = reply.json();
    // EXPECT and not ASSERT: leaving the test here would destroy threads that are still joinable,
    // and that ends the whole test program.
    EXPECT_EQ(answer["code"], 0) << answer;
    if (answer["code"] == 0) ++owner_logins;
  }
  // Has to come before the joins, because the threads loop until they see the flag go down.
  attacking = false;
  for (auto& attacker : attackers) attacker.join();
  EXPECT_EQ(owner_logins, 5);
  // Sixty requests are two per address on average. With fewer, the five good logins would say
  // little, as there would have been hardly any load.
  EXPECT_GE(attempts.load(), 60) << "the attack ran";
  EXPECT_GT(slowed.load(), 0) << "the attacked account was slowed for the attacking addresses";
}

// Sign-ups are counted per client address; the machine itself is not held to
// one visitor's limit.
TEST_F(AccountsTest, SignUpsAreThrottledPerAddress) {
  // Names the client in X-Real-IP, as the owner's proxy would, so that each call can pose as a
  // visitor from a chosen address.
  auto sign_up = [&](const std::string& name, const std::string& address) {
    return shop.post("/api/user/register", {{"user", name}, {"password", "secret1"}, {"qq", "10001"}},
                     {"X-Real-IP: " + address}).json();
  };
  // Ten sign-ups, flood100 to flood109, are the most one address gets; the eleventh just below is
  // refused although its name is free and its input valid.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sign_up("flood" + std::to_string(100 + i), "198.51.100.20")["code"], 0) << i;
  const Json refused = sign_up("flood200", "198.51.100.20");
  EXPECT_EQ(refused["code"], 2002) << refused;
  EXPECT_EQ(refused["message"], "注册过于频繁，请稍后再试");
  EXPECT_EQ(sign_up("flood201", "198.51.100.21")["code"], 0) << "another address";
  // Twelve direct sign-ups without the header, two more than a visitor gets, and none is refused.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(register_user(shop, "local" + std::to_string(100 + i), "secret1")["code"], 0);
}

// A flood of sign-ups from many addresses: past the hashing pool's room the
// sign-up is refused at once with 503 and Retry-After, and payment
// notifications keep being answered promptly.
TEST_F(AccountsTest, SignUpFloodGetsBusyRepliesAndNotificationsStillAnswer) {
  // As long as this is set, the forty threads below send one sign-up after another, so up to forty
  // are open at a time.
  std::atomic<bool> flooding{true};
  std::atomic<int> busy{0}, created{0}, counter{0};
  std::atomic<bool> retry_after{true};
  std::vector<std::thread> flood;
  for (int t = 0; t < 40; ++t)
    flood.emplace_back([&, t] {
      while (flooding) {
        // Taken atomically, so each request has its own number and no name is used twice: a
        // refusal is never a duplicate name.
        const int n = counter++;
        // The address is built from thread and number so that the per-address limit stays out of
        // the way. For n = 1003 the last two parts are 1003 / 250 % 250 = 4 and 1003 % 250 + 1 =
        // 4; one thread meets the same address again only when n has grown by 62500. The name,
        // sign101003, has 10 characters and so passes the length rule.
        const HttpReply reply =
            shop.post("/api/user/register",
                      {{"user", "sign" + std::to_string(100000 + n)}, {"password", "secret1"}, {"qq", "10001"}},
                      {"X-Real-IP: 10." + std::to_string(t) + "." + std::to_string(n / 250 % 250) + "." +
                       std::to_string(n % 250 + 1)});
        // The status is tested first, so the body of a busy reply is not parsed as JSON.
        if (reply.status == 503) {
          ++busy;
          // One busy reply without the header is enough to clear the flag for good; no thread sets
          // it again.
          if (reply.header("retry-after").empty()) retry_after = false;
        } else if (reply.json()["code"] == 0) {
          ++created;
        }
      }
    });
  // Gives the flood time to fill the hashing pool before the first notification is timed.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double slowest = 0;
  for (int i = 0; i < 10; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // The order does not exist, so nothing is paid; what counts is that an answer with status 200
    // arrives, and how long it took.
    const HttpReply answer = shop.post("/api/order/Eres", {{"out_trade_order", "NO-SUCH-ORDER"}, {"hash", "x"}});
    // Keeps the worst of the ten times, since an average could hide a single notification that got
    // stuck.
    slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  flooding = false;
  for (auto& thread : flood) thread.join();
  // Guards the test itself: without a busy reply the pool was never full and the timing below
  // would prove nothing. The next line rules out the opposite, a shop that turns every sign-up
  // away.
  EXPECT_GT(busy.load(), 0) << "the pool was never full";
  EXPECT_GT(created.load(), 0);
  EXPECT_TRUE(retry_after.load());
  EXPECT_LT(slowest, 3.0) << "a notification waited behind the sign-ups";
}

// The token pages trade a one-time code for a session by POST; the code
// works once, a GET uses nothing up, and the pages take no token from their address.
TEST_F(AccountsTest, LoginCodesWorkOnceAndOnlyByPost) {
  for (const char* page : {"/admin/setToken.html", "/admin/setTokenUser.html"}) {
    const HttpReply html = shop.get(std::string(page) + "?token=ATTACKER-TOKEN");
    ASSERT_EQ(html.status, 200) << page;
    // The page's script must not read "token" from the address, while the two checks after it make
    // sure that it reads "code" and posts it to the route that redeems it.
    EXPECT_EQ(html.body.find("get('token')"), std::string::npos) << page;
    EXPECT_NE(html.body.find("/api/user/login/code"), std::string::npos) << page;
    EXPECT_NE(html.body.find("get('code')"), std::string::npos) << page;
  }
  // The QQ binding below is the way to get a one-time code here, and it is off until this switch
  // is set. The restart comes before the registration and login, so their state is created
  // afterwards.
  edit_web_conf(shop, {{"qq_login", true}});
  ASSERT_EQ(register_user(shop, "coded01", "secret1")["code"], 0);
  const std::string token = shop.login("coded01", "secret1");
  // Asked for with a session, the QQ start answers with an address holding a bind code instead of
  // a login code.
  const std::string bind = query_value(shop.api("/api/user/login/QQ", {}, token)["data"]["url"], "bindQQ");
  const HttpReply bound = shop.get("/api/user/login/QQ/res?openid=QQCODE&bindQQ=" + bind);
  const std::string location = bound.header("location");
  // ASSERT, because the code is cut out of this address next and everything after it depends on
  // that code.
  ASSERT_EQ(location.rfind("/admin/setTokenUser.html?code=", 0), 0u) << location;
  EXPECT_EQ(location.find("token="), std::string::npos) << location;
  const std::string code = query_value(location, "code");

  // The order is the point: the GET is refused first, and the POST after it still works, so the
  // GET cannot have used the code.
  EXPECT_EQ(shop.get("/api/user/login/code?code=" + code).json()["code"], 2002) << "a GET uses nothing up";
  const std::string fresh = redeem_code(shop, code);
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(shop.api("/api/user/info", {}, fresh)["data"]["name"], "coded01");
  EXPECT_TRUE(logged_in(shop, token)) << "the first session stays";
  // The same code a second time, calling the route directly because redeem_code would hide the
  // code and the message.
  const Json again = shop.api("/api/user/login/code", {{"code", code}});
  EXPECT_EQ(again["code"], 2002) << again;
  EXPECT_EQ(again["message"], "登录链接无效或已过期，请重新登录");
  EXPECT_EQ(redeem_code(shop, "made-up"), "");
}

// A login on a second device leaves the first logged in; logout ends only its
// own session; a password change ends them all.
TEST_F(AccountsTest, SeveralSessionsPerAccount) {
  ASSERT_EQ(register_user(shop, "twodev01", "secret1")["code"], 0);
  const std::string phone = shop.login("twodev01", "secret1");
  const std::string desktop = shop.login("twodev01", "secret1");
  const std::string laptop = shop.login("twodev01", "secret1");
  for (const auto& token : {phone, desktop, laptop}) EXPECT_TRUE(logged_in(shop, token));
  // Only the desktop's token goes with the logout. The phone is checked afterwards, and is also
  // the one that changes the password.
  shop.api("/api/user/unlogin", {}, desktop);
  EXPECT_FALSE(logged_in(shop, desktop));
  EXPECT_TRUE(logged_in(shop, phone));
  EXPECT_EQ(shop.api("/api/user/updatepwd", {{"user", "twodev01"}, {"password", "secret1"}, {"newPassword", "secret2"}},
                     phone)["code"],
            0);
  // Even the session that made the change is gone, not just the other one.
  EXPECT_FALSE(logged_in(shop, phone));
  EXPECT_FALSE(logged_in(shop, laptop));
}

// The start no longer logs the owner out of the browser.
TEST_F(AccountsTest, ARestartKeepsTheOwnersSession) {
  const std::string owner = shop.admin_token();
  // Makes sure the token worked before the restart; otherwise a failure after it could have
  // another cause.
  ASSERT_TRUE(logged_in(shop, owner));
  shop.stop();
  ASSERT_TRUE(shop.start()) << shop.output();
  EXPECT_TRUE(logged_in(shop, owner));
}

TEST_F(AccountsTest, InviterComesFromAValidSidElseFromTheHost) {
  ASSERT_EQ(register_user(shop, "inviter1", "secret1")["code"], 0);
  const std::string token = shop.login("inviter1", "secret1");
  const std::int64_t inviter_id = with_header(shop, "/api/user/info", "token: " + token)["data"]["id"];

  // The test builds the code itself with the shop's own encoder and a default-constructed IniFile,
  // so it depends on the shop decoding it in the same way.
  ASSERT_EQ(register_user(shop, "invitee1", "secret1", "1", {{"sid", encode_invite_code(IniFile(), inviter_id)}})["code"], 0);
  // A sid that does not check out must not block the registration; the person is signed up without
  // this inviter.
  ASSERT_EQ(register_user(shop, "invitee2", "secret1", "1", {{"sid", "0000BADCHECK"}})["code"], 0);
  Json invited = shop.api("/api/user/superior", {}, token);
  ASSERT_EQ(invited["code"], 0);
  // Exactly one: invitee2 must not be listed under inviter1 just because it signed up with some
  // sid.
  ASSERT_EQ(invited["data"]["list"].size(), 1u);
  EXPECT_EQ(invited["data"]["list"][0]["name"], "invitee1");

  const std::string admin = shop.admin_token();
  Json rows = shop.api("/api/user/select", {{"word", "invitee2"}}, admin)["data"]["list"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["superior_id"], 1) << "an invalid sid falls back to the host's owner, or 1";
  // The mail address is derived from the QQ number given at registration, here "1". The recovery
  // tests rely on the same rule to know where their mail goes.
  EXPECT_EQ(rows[0]["mail"], "1@qq.com");
  EXPECT_EQ(rows[0]["grade"], 1);
}

// ----- login and identification ---------------------------------------------

TEST_F(AccountsTest, LoginChecks) {
  ASSERT_EQ(register_user(shop, "bob0001", "secret1")["code"], 0);
  // The tries in this test have different causes: a wrong password, a quote in the name, a name of
  // five characters, an unknown name. The failed ones stay few enough for the good login below not
  // to be throttled.
  EXPECT_EQ(shop.api("/api/user/login", {{"user", "bob0001"}, {"password", "wrong11"}})["message"], "密码错误！");
  EXPECT_EQ(shop.api("/api/user/login", {{"user", "b'b0001"}, {"password", "x"}})["message"],
            "账号或密码禁止输入特殊字符");
  EXPECT_EQ(shop.api("/api/user/login", {{"user", "bob01"}, {"password", "secret1"}})["message"], "账号太短，至少6位");
  Json missing = shop.api("/api/user/login", {{"user", "nobody1"}, {"password", "secret1"}});
  EXPECT_EQ(missing["code"], 2000);
  EXPECT_EQ(missing["message"], "账号不存在！");

  Json ok = shop.api("/api/user/login", {{"user", "bob0001"}, {"password", "secret1"}, {"time", "123"}});
  EXPECT_EQ(ok["code"], 0);
  EXPECT_EQ(ok["message"], "登录成功！");
  // regex_match covers the whole text: twelve pairs of a small and a capital letter, 24 characters
  // in all.
  EXPECT_TRUE(std::regex_match(ok["data"]["token"].get<std::string>(), std::regex("([a-z][A-Z]){12}")));
}

TEST_F(AccountsTest, AdminLoginRefusesEveryoneButUserOne) {
  ASSERT_EQ(register_user(shop, "notadmin", "secret1")["code"], 0);
  // Name and password are right; the type alone turns this into a refusal, and the reply then
  // carries an empty token.
  Json refused = shop.api("/api/user/login", {{"user", "notadmin"}, {"password", "secret1"}, {"type", "admin"}});
  EXPECT_EQ(refused["code"], 2002);
  EXPECT_EQ(refused["message"], "非管理员，登录失败，请勿恶意登录，多次登录失败会拉黑IP！");
  EXPECT_EQ(refused["data"], Json({{"token", ""}}));

  const std::string admin = shop.admin_token();
  ASSERT_FALSE(admin.empty());
  EXPECT_EQ(shop.api("/api/grade/goodsfree", {}, admin)["code"], 0) << "UserType 2 passes admin_filter";

  const std::string user = shop.login("notadmin", "secret1");
  Json denied = shop.api("/api/user/select", {}, user);
  // 2001 means "logged in but not allowed", as opposed to 2003 for a caller who is not logged in.
  EXPECT_EQ(denied["code"], 2001);
  EXPECT_EQ(denied["message"], "您没有访问权限，请使用管理员身份重新登录。");
}

TEST_F(AccountsTest, IdentifiedByTokenHeaderSessionCookieAndKeyHeader) {
  ASSERT_EQ(register_user(shop, "carol01", "secret1")["code"], 0);
  // The baseline: an unknown token must not identify anyone, or the positive checks below would
  // mean nothing.
  EXPECT_FALSE(identified(shop, "token: nothing"));

  // Uses post() and not login(), because the cookie stands in the reply's headers and the token in
  // its body; both come from the same login.
  HttpReply login = shop.post("/api/user/login", {{"user", "carol01"}, {"password", "secret1"}});
  const std::string token = login.json()["data"]["token"];
  EXPECT_TRUE(identified(shop, "token: " + token));

  const std::string set_cookie = login.header("set-cookie");
  ASSERT_FALSE(set_cookie.empty());
  // Cuts the attributes off, since a browser sends back just the pair: "name=value; Path=/"
  // becomes "name=value".
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  EXPECT_TRUE(identified(shop, "Cookie: " + cookie));

  // A key of a user who registered after start: reset it, then it works at once.
  Json key_reply = shop.api("/api/open/key/res", {}, token);
  ASSERT_EQ(key_reply["code"], 0) << key_reply;
  const std::string key = key_reply["data"]["key"];
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-F]{32}")));
  EXPECT_TRUE(identified(shop, "key: " + key));
  // Being identified is not enough; the key must also lead to the user who asked for it.
  Json info = with_header(shop, "/api/user/info", "key: " + key);
  EXPECT_EQ(info["data"]["name"], "carol01");

}

// Logging out ends the session behind the cookie and behind the header token.
TEST_F(AccountsTest, LogoutRevokesTheTokenHoweverTheCallerCame) {
  ASSERT_EQ(register_user(shop, "leave01", "secret1")["code"], 0);
  HttpReply login = shop.post("/api/user/login", {{"user", "leave01"}, {"password", "secret1"}});
  const std::string by_cookie = login.json()["data"]["token"];
  const std::string cookie = login.header("set-cookie").substr(0, login.header("set-cookie").find(';'));
  // The request has no token header, so the cookie is all the shop has to find the session by.
  HttpReply out = shop.post("/api/user/unlogin", Json::object(), {"Cookie: " + cookie});
  EXPECT_EQ(out.json()["message"], "退出登录成功");
  EXPECT_FALSE(identified(shop, "Cookie: " + cookie));
  // The token from the body of the same login is dead too: cookie and token stand for one session,
  // not two.
  EXPECT_EQ(shop.api("/api/user/checklogin", {}, by_cookie)["code"], 2003);

  // The second half does the same the other way round, with a new session that is ended through
  // its token.
  const std::string by_header = shop.login("leave01", "secret1");
  ASSERT_TRUE(logged_in(shop, by_header));
  EXPECT_EQ(shop.api("/api/user/unlogin", {}, by_header)["message"], "退出登录成功");
  Json after = shop.api("/api/user/checklogin", {}, by_header);
  EXPECT_EQ(after["code"], 2003);
  EXPECT_EQ(after["message"], "登录时间到期");
}

// Logins and revocations are on disk before the reply: a killed shop keeps
// both, and the file holds neither clear tokens nor others' read access.
TEST_F(AccountsTest, SessionsSurviveAKilledShopAsDigestsOnly) {
  ASSERT_EQ(register_user(shop, "stays01", "secret1")["code"], 0);
  ASSERT_EQ(register_user(shop, "revoke01", "secret1")["code"], 0);
  const std::string revoked = shop.login("revoke01", "secret1");
  shop.stop();  // a clean exit writes the file anyway: the revocation below must reach it too
  ASSERT_TRUE(shop.start()) << shop.output();
  // The session outlived the clean restart, so it is one the shop loaded from storage, and the
  // password change below has to undo something already stored.
  ASSERT_TRUE(logged_in(shop, revoked));
  const std::string kept = shop.login("stays01", "secret1");
  ASSERT_EQ(shop.api("/api/user/updatepwd", {{"user", "revoke01"}, {"password", "secret1"}, {"newPassword", "newpass1"}},
                     revoked)["code"],
            0);

  // SIGKILL cannot be caught, so no exit code of the shop runs. Whatever is known after the next
  // start was stored before the replies went out.
  shop.signal_and_wait(SIGKILL);
  ASSERT_TRUE(shop.start()) << shop.output();
  EXPECT_TRUE(logged_in(shop, kept));
  EXPECT_FALSE(logged_in(shop, revoked));

  if (on_postgres()) {
    // The instances' shared table keeps the digests.
    EXPECT_EQ(sql_scalar(shop_db(shop), "SELECT COUNT(*) FROM user_session WHERE digest = '" + sha256_hex(kept) + "'"), 1);
    // Counterpart to the line above: the column holds the digest, never the token as the client
    // knows it.
    EXPECT_EQ(sql_scalar(shop_db(shop), "SELECT COUNT(*) FROM user_session WHERE digest = '" + kept + "'"), 0);
    return;
  }
  const fs::path file = shop.data_dir() / "数据" / "Session.json";
  const std::string stored = read_file(file);
  EXPECT_EQ(stored.find(kept), std::string::npos) << stored;
  // Shows that the file does contain this session, without which the absence of the clear token
  // would be no proof.
  EXPECT_NE(stored.find(sha256_hex(kept)), std::string::npos) << stored;
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask drops the file type and leaves the permission bits: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AccountsTest, LoginProbes) {
  Json anonymous = shop.api("/api/user/checklogin");
  EXPECT_EQ(anonymous["code"], 2003);
  EXPECT_EQ(anonymous["message"], "登录时间到期");
  Json probe1 = shop.api("/api/user/checklogin1");
  // This probe answers 0 even when nobody is logged in and gives the result as the text "false" or
  // "true"; checklogin above puts it in the code.
  EXPECT_EQ(probe1["code"], 0);
  EXPECT_EQ(probe1["message"], "false");
  const std::string admin = shop.admin_token();
  EXPECT_EQ(shop.api("/api/user/checklogin", {}, admin)["message"], "正常");
  EXPECT_EQ(shop.api("/api/user/checklogin1", {}, admin)["message"], "true");
}

// A second device logging in leaves the first logged in.
TEST_F(AccountsTest, LoggingInAgainKeepsTheFirstToken) {
  ASSERT_EQ(register_user(shop, "dave001", "secret1")["code"], 0);
  const std::string first = shop.login("dave001", "secret1");
  const std::string second = shop.login("dave001", "secret1");
  EXPECT_NE(first, second);
  EXPECT_TRUE(identified(shop, "token: " + first));
  EXPECT_TRUE(identified(shop, "token: " + second));
}

TEST_F(AccountsTest, ExpiredTokenIsNotIdentified) {
  ASSERT_EQ(register_user(shop, "erin001", "secret1")["code"], 0);
  ASSERT_EQ(register_user(shop, "fred001", "secret1")["code"], 0);
  const std::string erin = shop.login("erin001", "secret1");
  const std::string fred = shop.login("fred001", "secret1");
  // A clean exit writes the session file, so an edit made while the shop runs would be
  // overwritten. The login data has to be final before it is changed below.
  shop.stop();

  const std::int64_t now = std::time(nullptr);
  // The sessions live in a table on PostgreSQL and in a file otherwise, so the same change of
  // expiry times is made in two ways.
  if (on_postgres()) {
    sql_exec(shop_db(shop), "UPDATE user_session SET expires = " + std::to_string(now - 1) + " WHERE digest = '" +
                                sha256_hex(erin) + "'");
    sql_exec(shop_db(shop), "UPDATE user_session SET expires = " + std::to_string(now + 3600) + " WHERE digest = '" +
                                sha256_hex(fred) + "'");
    ASSERT_TRUE(shop.start()) << shop.output();
    EXPECT_FALSE(identified(shop, "token: " + erin));
    // Fred's session went through the same edit and restart. That it still works shows that erin's
    // was dropped for its time alone.
    EXPECT_TRUE(identified(shop, "token: " + fred));
    return;
  }
  const fs::path file = shop.data_dir() / "数据" / "Session.json";
  Json sessions = read_bom_json(file);
  // Catches a failed parse as well as a file of another shape; the loop below needs an array whose
  // entries it can change in place.
  ASSERT_TRUE(sessions.is_array()) << read_file(file);
  for (auto& entry : sessions) {
    // One second past its time once the shop has started (its clock is at
    // least now); fred's token stays an hour valid.
    if (entry["session"] == sha256_hex(erin)) entry["time"] = now - 1;
    // The entries are found by digest, because the file does not hold the tokens themselves.
    if (entry["session"] == sha256_hex(fred)) entry["time"] = now + 3600;
  }
  write_bom_json(file, sessions);
  ASSERT_TRUE(shop.start()) << shop.output();
  EXPECT_FALSE(identified(shop, "token: " + erin));
  EXPECT_TRUE(identified(shop, "token: " + fred));
}

// ----- password change and recovery ------------------------------------------

TEST_F(AccountsTest, PasswordChangeLogsOutEverywhere) {
  ASSERT_EQ(register_user(shop, "gina001", "secret1")["code"], 0);
  HttpReply login = shop.post("/api/user/login", {{"user", "gina001"}, {"password", "secret1"}});
  const std::string token = login.json()["data"]["token"];
  const std::string cookie = login.header("set-cookie").substr(0, login.header("set-cookie").find(';'));

  // Well-formed but wrong, so it gets past the input checks and fails on the password itself.
  Json wrong = shop.api("/api/user/updatapwd", {{"user", "gina001"}, {"password", "nope123"}, {"newPassword", "newpass1"}});
  EXPECT_EQ(wrong["code"], 2000);
  EXPECT_EQ(wrong["message"], "账号与密码不对应，修改失败");
  // Seven characters, so the length is fine and only the quote can be the reason. The next call
  // turns it round: no quote, but five characters.
  EXPECT_EQ(shop.api("/api/user/updatepwd", {{"user", "gina001"}, {"password", "secret1"}, {"newPassword", "x'yyyyy"}})
                ["message"],
            "账号或密码禁止输入特殊字符");
  EXPECT_EQ(shop.api("/api/user/updatepwd", {{"user", "gina001"}, {"password", "secret1"}, {"newPassword", "short"}})
                ["message"],
            "密码 6-20长度");

  Json changed =
      shop.api("/api/user/updatapwd", {{"user", "gina001"}, {"password", "secret1"}, {"newPassword", "newpass1"}});
  EXPECT_EQ(changed["code"], 0);
  EXPECT_EQ(changed["message"], "修改密码成功,请重新登录");
  // Token and cookie are both tried, as either of them could otherwise still lead to the old
  // session.
  EXPECT_FALSE(identified(shop, "token: " + token));
  EXPECT_FALSE(identified(shop, "Cookie: " + cookie));
  EXPECT_EQ(shop.login("gina001", "secret1"), "");
  EXPECT_NE(shop.login("gina001", "newpass1"), "");
}

TEST_F(AccountsTest, RecoveryMailsAOneTimeLinkThatSetsANewPassword) {
  // Must exist before the settings are written, because its port goes into them, and must live
  // until the mail has arrived.
  FakeSmtp smtp;
  edit_web_conf(shop, {{"mail_smtp", "127.0.0.1"}, {"mail_port", std::to_string(smtp.port())},
                       {"mail_id", "shop@example.com"}, {"mail_password", "mailpass"}, {"title", "测试小店"}});
  ASSERT_EQ(register_user(shop, "hank001", "secret1", "777")["code"], 0);
  const std::string token = shop.login("hank001", "secret1");

  Json unknown = shop.api("/api/user/findpwd", {{"user", "hank001"}, {"mail", "other@qq.com"}});
  EXPECT_EQ(unknown["code"], 2000);
  EXPECT_EQ(unknown["message"], "找回密码失败");

  Json sent = shop.api("/api/user/findpwd", {{"user", "hank001"}, {"mail", "777@qq.com"}});
  EXPECT_EQ(sent["code"], 0) << sent;
  EXPECT_EQ(sent["message"], "找回密码成功,请稍后查看邮件");
  EXPECT_EQ(sent["data"]["msg"], false);
  // Waits for the message instead of reading at once, since the mail need not have arrived when
  // the reply does.
  ASSERT_TRUE(smtp.wait_for(1));
  const SmtpMessage mail = smtp.messages().at(0);
  EXPECT_EQ(mail.from, "shop@example.com");
  EXPECT_EQ(mail.recipients, std::vector<std::string>{"777@qq.com"});
  EXPECT_EQ(mail.user, "shop@example.com");
  EXPECT_EQ(mail.password, "mailpass");
  const std::string body = mail.body();
  EXPECT_EQ(body.find("secret1"), std::string::npos) << "the password is never mailed";
  std::smatch link;
  // Group 1 is the whole link, group 2 the token of 64 hex digits. The match holds positions
  // inside body, which is why body is a named string that outlives it.
  ASSERT_TRUE(std::regex_search(body, link, std::regex("href='([^']*resetpwd\\?token=([0-9a-f]{64}))'"))) << body;
  const std::string reset_token = link[2];

  // A password that is too short is refused without using up the token: the very next call
  // succeeds with the same one.
  Json short_password = shop.api("/api/user/resetpwd", {{"token", reset_token}, {"newPassword", "abc"}});
  EXPECT_EQ(short_password["message"], "密码 6-20长度");
  Json reset = shop.api("/api/user/resetpwd", {{"token", reset_token}, {"newPassword", "brandnew1"}});
  EXPECT_EQ(reset["code"], 0) << reset;
  EXPECT_EQ(reset["message"], "修改密码成功,请重新登录");
  EXPECT_FALSE(identified(shop, "token: " + token)) << "the reset drops the session";
  EXPECT_NE(shop.login("hank001", "brandnew1"), "");
  EXPECT_EQ(shop.login("hank001", "secret1"), "");

  // The new password is valid here, so the refusal can only concern the token, which the reset
  // above has used.
  Json reused = shop.api("/api/user/resetpwd", {{"token", reset_token}, {"newPassword", "another1"}});
  EXPECT_EQ(reused["code"], 2002) << "the link works once";
  EXPECT_EQ(shop.api("/api/user/resetpwd", {{"token", "f00d"}, {"newPassword", "another1"}})["code"], 2002);
}

// The link in the mail is built from the site address setting; a Host header
// that names another server is never trusted with a reset token.
TEST_F(AccountsTest, RecoveryLinkNeverComesFromAForeignHost) {
  FakeSmtp smtp;
  edit_web_conf(shop, {{"mail_smtp", "127.0.0.1"}, {"mail_port", std::to_string(smtp.port())},
                       {"mail_id", "shop@example.com"}, {"mail_password", "mailpass"}});
  ASSERT_EQ(register_user(shop, "victim1", "secret1", "999")["code"], 0);
  const Json ask = {{"user", "victim1"}, {"mail", "999@qq.com"}};
  const std::vector<std::string> spoofed = {"Host: evil.example.net", "domain: evil.example.net"};

  // No site address is set yet, so there is nothing to build a link from. The shop refuses and
  // sends no mail rather than take the name in the Host header.
  Json refused = shop.post("/api/user/findpwd", ask, {spoofed[0]}).json();
  EXPECT_EQ(refused["code"], 2000) << refused;
  EXPECT_EQ(refused["message"], "找回密码失败，网站未设置域名，请联系站长在后台设置网站域名");
  EXPECT_TRUE(smtp.messages().empty());

  // Set with a trailing slash, while the link expected below has a single slash before the "#":
  // joining the two parts must not double it. The mail settings from the first edit stay in force.
  edit_web_conf(shop, {{"domain", "https://shop.example.com/"}});
  // Both headers go along this time, and the request still succeeds, because the setting now
  // supplies the address.
  Json sent = shop.post("/api/user/findpwd", ask, spoofed).json();
  EXPECT_EQ(sent["code"], 0) << sent;
  ASSERT_TRUE(smtp.wait_for(1));
  const std::string body = smtp.messages().at(0).body();
  EXPECT_EQ(body.find("evil"), std::string::npos) << body;
  EXPECT_TRUE(std::regex_search(body, std::regex("href='https://shop\\.example\\.com/#/resetpwd\\?token=[0-9a-f]{64}'")))
      << body;
}

TEST_F(AccountsTest, RecoveryMailFailureAnswers1070) {
  int closed_port;
  {
    // The server lives just long enough to get a free port; when the scope ends, nothing listens
    // there any more and the delivery has to fail.
    FakeSmtp gone;
    closed_port = gone.port();
  }
  edit_web_conf(shop, {{"mail_smtp", "127.0.0.1"}, {"mail_port", std::to_string(closed_port)},
                       {"mail_id", "shop@example.com"}, {"mail_password", ""}});
  ASSERT_EQ(register_user(shop, "ivan001", "secret1", "888")["code"], 0);
  Json failed = shop.api("/api/user/findpwd", {{"user", "ivan001"}, {"mail", "888@qq.com"}});
  // A failed delivery has its own code. The message is the same as for a wrong mail address
  // (2000), so code and data.error are what tell the two apart.
  EXPECT_EQ(failed["code"], 1070);
  EXPECT_EQ(failed["message"], "找回密码失败");
  EXPECT_FALSE(failed["data"]["error"].get<std::string>().empty());
}

// ----- QQ login --------------------------------------------------------------

TEST_F(AccountsTest, QqLoginIsOffUntilTheOwnerSwitchesItOn) {
  // Runs with the default settings, for the start as well as for the callback: switched off,
  // neither may redirect, and both answer with a normal JSON reply.
  for (const char* path : {"/api/user/login/QQ", "/api/user/login/QQ/res?openid=OPENID1"}) {
    HttpReply off = shop.get(path);
    EXPECT_EQ(off.status, 200) << path;
    EXPECT_EQ(off.json()["code"], 2002) << path;
    EXPECT_EQ(off.json()["message"], "QQ登录未开启：站长尚未在后台开启QQ登录") << path;
  }
}

// The relay cannot sign its callback: only a callback carrying a fresh code
// this shop handed out logs in, once, and the openid never reaches the browser.
TEST_F(AccountsTest, QqCallbackNeedsAFreshSingleUseCode) {
  edit_web_conf(shop, {{"qq_login", true}});
  // Each call asks for a new login, so each gets a new code. It also checks that the relay is told
  // to call back to this very shop and port.
  const auto start_code = [&] {
    const std::string url = shop.api("/api/user/login/QQ")["data"]["url"];
    EXPECT_EQ(url.rfind("https://login.orvane.shop/api/login.qq?method=login&callback=http://127.0.0.1:" +
                            std::to_string(shop.port()) + "/api/user/login/QQ/res?state=",
                        0),
              0u)
        << url;
    return query_value(url, "state");
  };
  const std::string code = start_code();
  ASSERT_EQ(code.size(), 32u);

  for (const std::string query : {std::string("openid=OPENID1"), std::string("openid=OPENID1&state="), "openid=OPENID1&state=" + code + "x"}) {
    // No code, an empty one, and the right one with a character too many. None of these may use up
    // the real code, which is needed right after.
    HttpReply refused = shop.get("/api/user/login/QQ/res?" + query);
    EXPECT_EQ(refused.json()["message"], "QQ登录已失效，请重新发起QQ登录") << query;
  }
  // Here the code is right but the openid is missing. The different message shows that the code
  // was accepted, and the next request shows that it is still unused.
  EXPECT_EQ(shop.get("/api/user/login/QQ/res?state=" + code).json()["message"], "QQ登录失败");

  // Nobody has this openid yet, so the answer leads to the sign-up page and not to a login.
  HttpReply signup = shop.get("/api/user/login/QQ/res?openid=OPENID1&avatar=http://img/a.png&state=" + code);
  ASSERT_EQ(signup.status, 302) << signup.body;
  const std::string reg = signup.header("location");
  EXPECT_EQ(reg.find("OPENID1"), std::string::npos) << reg;
  const std::string ticket = query_value(reg, "ticket");
  // Compares the whole address, so nothing but the ticket can be in it. The ticket stands for the
  // openid, which the shop keeps to itself.
  EXPECT_EQ(reg, "/#/reg?ticket=" + ticket);
  EXPECT_EQ(shop.get("/api/user/login/QQ/res?openid=OPENID1&state=" + code).json()["message"],
            "QQ登录已失效，请重新发起QQ登录")
      << "the code works once";

  // Registration takes the ticket, never an openid the caller names.
  ASSERT_EQ(register_user(shop, "naming01", "secret1", "12345", {{"openid", "OPENID1"}})["code"], 0);
  // The sign-up before this one succeeded, but no row has the openid: the parameter was ignored.
  // An empty result reads as a bare newline.
  EXPECT_EQ(sql_text(shop_db(shop), "SELECT name FROM user WHERE openid='OPENID1'"), "\n");
  // A bad ticket ends the registration instead of creating an account without QQ, so the name is
  // still free for the next call.
  EXPECT_EQ(register_user(shop, "qquser1", "secret1", "12345", {{"ticket", "made-up"}})["message"],
            "QQ登录已过期，请重新使用QQ登录");
  Json done = register_user(shop, "qquser1", "secret1", "12345", {{"ticket", ticket}});
  ASSERT_EQ(done["code"], 0) << done;
  EXPECT_EQ(done.dump().find("OPENID1"), std::string::npos);
  // The avatar passed to the callback was kept with the ticket and ends up in the new row;
  // sql_text joins the columns with a bar.
  EXPECT_EQ(sql_text(shop_db(shop), "SELECT name, avatar FROM user WHERE openid='OPENID1'"),
            "qquser1|http://img/a.png\n");
  EXPECT_EQ(register_user(shop, "qquser2", "secret1", "12345", {{"ticket", ticket}})["message"],
            "QQ登录已过期，请重新使用QQ登录");

  // The same openid with a new code: now that an account has it, the callback logs in and leads to
  // the token page instead of the sign-up page.
  HttpReply login = shop.get("/api/user/login/QQ/res?openid=OPENID1&state=" + start_code());
  ASSERT_EQ(login.status, 302) << login.body;
  const std::string location = login.header("location");
  EXPECT_EQ(location.rfind("/admin/setTokenUser.html?code=", 0), 0u) << location;
  EXPECT_EQ(location.find("OPENID1"), std::string::npos) << location;
  EXPECT_EQ(query_value(location, "user"), "qquser1");
  EXPECT_EQ(shop.api("/api/user/info", {}, redeem_code(shop, query_value(location, "code")))["data"]["name"],
            "qquser1");
}

TEST_F(AccountsTest, QqBindIssuesTheTokenOfTheBoundUserAndUnbindClearsIt) {
  edit_web_conf(shop, {{"qq_login", true}});
  ASSERT_EQ(register_user(shop, "binder1", "secret1")["code"], 0);
  const std::string token = shop.login("binder1", "secret1");
  const std::int64_t id = shop.api("/api/user/info", {}, token)["data"]["id"];
  Json start = shop.api("/api/user/login/QQ", {}, token);
  const std::string url = start["data"]["url"];
  const std::string bind = query_value(url, "bindQQ");
  // The value is a 32-character code with the decimal user id right behind it, without a
  // separator. Id 12 would give 34 characters.
  ASSERT_EQ(bind.size(), 32u + std::to_string(id).size()) << url;
  EXPECT_EQ(bind.substr(32), std::to_string(id));

  // A code of another user, or a made-up one, is refused.
  for (const std::string forged : {bind.substr(0, 32) + "1", std::string(32, 'a') + std::to_string(id)}) {
    // The first value has the real code with user 1's id, the second the right id with an invented
    // code: both halves have to fit. The real pair must still work afterwards.
    Json refused = shop.get("/api/user/login/QQ/res?openid=QQB&bindQQ=" + forged).json();
    EXPECT_EQ(refused["message"], "QQ绑定失败，请关闭浏览器的无痕模式！（服务器不存在此数据）") << forged;
  }
  // Login codes and bind codes are kept apart. The code half alone, used as a state, opens nothing
  // and is not used up by the try.
  EXPECT_EQ(shop.get("/api/user/login/QQ/res?openid=QQB&state=" + bind.substr(0, 32)).json()["message"],
            "QQ登录已失效，请重新发起QQ登录")
      << "a bind code is no login code";

  HttpReply bound = shop.get("/api/user/login/QQ/res?openid=QQB&bindQQ=" + bind);
  ASSERT_EQ(bound.status, 302) << bound.body;
  const std::string location = bound.header("location");
  EXPECT_EQ(location.rfind("/admin/setTokenUser.html?code=", 0), 0u) << location;
  const std::string fresh = redeem_code(shop, query_value(location, "code"));
  const Json info = shop.api("/api/user/info", {}, fresh);
  EXPECT_EQ(info["data"]["name"], "binder1");
  // Looks through the whole profile for the raw openid; the field of that name just carries the
  // text "bound".
  EXPECT_EQ(info.dump().find("QQB"), std::string::npos) << "the profile says only that QQ is bound";
  EXPECT_EQ(info["data"]["openid"], "已绑定");

  // The openid is taken.
  Json taken = shop.get("/api/user/login/QQ/res?openid=QQB&bindQQ=" + bind).json();
  // This is answered before the used code is noticed: the same request gets the missing-code
  // message once the openid is free again, at the end of this test.
  EXPECT_EQ(taken["message"], "QQ登录失败，已经绑定了其他账号（binder1），请解绑后重新尝试绑定！");

  Json unbind = shop.api("/api/user/login/QQ/remove", {}, fresh);
  EXPECT_EQ(unbind["code"], 0);
  EXPECT_EQ(unbind["message"], "QQ解绑成功");
  EXPECT_EQ(sql_text(shop_db(shop), "SELECT openid FROM user WHERE name='binder1'"), "\n");
  // Without a token there is no account to unbind, and the shop says so instead of reporting
  // success.
  EXPECT_EQ(shop.api("/api/user/login/QQ/remove")["message"], "未登录，无法解除绑定");
  // Used up: after the unbind the same code binds nothing.
  Json reused = shop.get("/api/user/login/QQ/res?openid=QQB&bindQQ=" + bind).json();
  EXPECT_EQ(reused["message"], "QQ绑定失败，请关闭浏览器的无痕模式！（服务器不存在此数据）");
}

// ----- request filters --------------------------------------------------------

TEST_F(AccountsTest, ForceLoginAccessBlocksAnonymousLoginTaggedRoutes) {
  edit_web_conf(shop, {{"force_login_access", true}});
  Json blocked = shop.api("/api/user/info");
  EXPECT_EQ(blocked["code"], 2003);
  EXPECT_EQ(blocked["message"], "登陆后才可以访问该站点");
  // The login itself must stay open while the switch is on, otherwise nobody could get the session
  // that the other routes ask for.
  EXPECT_FALSE(shop.admin_token().empty()) << "an untagged route still works";
  EXPECT_EQ(shop.api("/api/user/info", {}, shop.admin_token())["code"], 0);
}

TEST_F(AccountsTest, ShieldMainSiteBlocksWwwAndAdminHostsOnly) {
  edit_web_conf(shop, {{"shield_main_site", true}});
  for (const char* host : {"www.example.com", "admin.example.com"}) {
    Json blocked = shop.post("/api/user/info", Json::object(), {std::string("Host: ") + host}).json();
    EXPECT_EQ(blocked["message"], "登陆后才可以访问该站点") << host;
  }
  Json passed = shop.post("/api/user/info", Json::object(), {"Host: shop.example.com"}).json();
  // This text is the route's own answer to an anonymous caller, so the request got past the
  // filter. The blocked ones above carry the filter's text instead.
  EXPECT_EQ(passed["message"], "查询失败，请先登录再查询");
}

TEST_F(AccountsTest, InterceptionAccessTurnsInAppBrowsersAway) {
  const std::string agent = "User-Agent: Mozilla/5.0 MicroMessenger WeChat/8.0";
  // Sent before the switch is set, so that the later block is down to the setting and not to the
  // user agent alone.
  HttpReply served = shop.post("/api/user/checklogin1", Json::object(), {agent});
  EXPECT_EQ(served.json()["code"], 0) << "switch off: served normally";
  edit_web_conf(shop, {{"interception_access", true}, {"title", "拦截测试"}});
  HttpReply page = shop.post("/api/user/checklogin1", Json::object(), {agent});
  // A discarded parse means that the body is no JSON: the caller gets a page, and the shop's title
  // in it shows that the page was filled in.
  EXPECT_TRUE(page.json().is_discarded()) << page.body;
  EXPECT_NE(page.body.find("拦截测试"), std::string::npos) << page.body;
  HttpReply other = shop.post("/api/user/checklogin1", Json::object(), {"User-Agent: Mozilla/5.0 Firefox"});
  EXPECT_EQ(other.json()["code"], 0);
}

TEST_F(AccountsTest, VisitorMaxLimitsRequestsWithinAMinuteButNotTheAdministrator) {
  edit_web_conf(shop, {{"visitor_max", "8"}});
  // The login request itself is an anonymous request and counts: 7 remain.
  const std::string admin = shop.admin_token();
  int refused = 0;
  for (int i = 0; i < 12; ++i) {
    Json reply = shop.api("/api/user/checklogin1");
    // Only refusals are counted here; the sum is checked after the loop, so it does not matter to
    // the loop which of the calls they were.
    if (reply["code"] == 2000) {
      EXPECT_EQ(reply["message"], "请求失败，访问过于频繁");
      ++refused;
    }
  }
  // 8 allowed minus 1 for the login leaves 7, and 12 - 7 = 5. A further anonymous request before
  // the loop would change this number.
  EXPECT_EQ(refused, 5);
  // Twenty calls from the very address that has just been refused, well over the limit of 8: the
  // administrator's token lifts it.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(shop.api("/api/user/checklogin1", {}, admin)["code"], 0);
}

TEST_F(AccountsTest, VisitorMaxOfFiveOrEmptyNeverRefuses) {
  for (const char* max : {"5", ""}) {
    edit_web_conf(shop, {{"visitor_max", max}});
    // Fifteen calls are three times the smaller setting, so a limit of 5 taken literally would
    // show. The ASSERT stops at the first refusal instead of repeating it.
    for (int i = 0; i < 15; ++i) ASSERT_EQ(shop.api("/api/user/checklogin1")["code"], 0) << max;
  }
}

}  // namespace orvane::test
