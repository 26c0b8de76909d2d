// The account service on a temporary database: the failed-login throttle, the
// sessions a password change ends and the hosts recovery links may name.
#include <gtest/gtest.h>

#include "integrations/mail_sender.h"
#include "storage/database.h"
#include "storage/ini_file.h"
#include "storage/passwords.h"
#include "storage/session_list.h"
#include "storage/shop_settings.h"
#include "storage_test_support.h"
#include "users/accounts.h"
#include "users/login_throttle.h"
#include "users/qq_login.h"
#include "users/sessions.h"
#include "util/clock.h"

namespace orvane {
namespace {

// The login tests compare this refusal with the service's message in full, so the two texts must
// agree character for character.
constexpr const char* kThrottled = "登录失败次数过多，请15分钟后再试";

// Builds an account service on a database file with two members. C++ constructs members in
// declaration order and destroys them in reverse, so accounts, which is built from the members
// above it, must stay below them, and dir must stay above db so that the directory outlives the
// open database.
class AccountServiceTest : public ::testing::Test {
 protected:
  // ASSERT_* returns from SetUp at the first failure, and GoogleTest then skips the test body, so
  // no test runs on a half-built shop.
  void SetUp() override {
    ASSERT_TRUE(db.open(dir.path() / "data.db", 2));
    auto conn = db.acquire();
    ASSERT_TRUE(conn->execute_script(testing_support::schema_sql())) << conn->last_error();
    for (const auto& [id, name] : {std::pair{5, "member01"}, std::pair{6, "member02"}})
      ASSERT_TRUE(conn->execute("INSERT INTO user (id, superior_id, name, password, money, grade, mail) VALUES (?,1,?,?,0,1,?)",
                                {id, name, hash_password("secret1"), std::string(name) + "@example.com"}));
    ASSERT_TRUE(session_list.bind(dir.path() / "Session.json"));
  }

  // Logs in with nothing but the address, name and password varying, the three values the throttle
  // tests play against one another. The result holds the session token on success and a code with
  // a message on failure.
  Result<std::string> log_in(const std::string& address, const std::string& user, const std::string& password) {
    return accounts.log_in(Caller{0, address, {}}, Credentials{user, password, false});
  }

  testing_support::TempDir dir;
  Database db;
  ShopSettings settings;  // no limits set: 5 per account, 20 per address, 15 minutes
  IniFile program_settings;
  SessionList session_list;
  UserSessions sessions{session_list};
  LoginThrottle throttle;
  OneTimeCodes tickets{QqLogin::kSignUpSeconds};
  MailSender mail;
  AccountService accounts{db, settings, program_settings, sessions, throttle, tickets, mail, OwnHost{}};
};

// Bad logins from other addresses never keep the owner out: thirty
// addresses failing at an account leave a correct password from a clean
// address working, while the pair that failed five times is refused.
TEST_F(AccountServiceTest, FailuresFromOtherAddressesNeverRefuseACleanAddress) {
  // Each of the thirty addresses fails once, so none comes near 5 failures with the account. From
  // some point the account may answer with a one-second wait instead of the wrong-password text,
  // so either message passes.
  for (int i = 0; i < 30; ++i) {
    auto refused = log_in("10.0.1." + std::to_string(i), "member01", "wrong01");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.failure().message == "密码错误！" ||
                refused.failure().message == "登录尝试过于频繁，请1秒后再试")
        << refused.failure().message;
  }
  EXPECT_TRUE(log_in("10.0.0.99", "member01", "secret1").ok());

  // Five failures of one address with one account reach the default limit, and the fifth still
  // gets the ordinary wrong-password answer.
  for (int i = 0; i < 5; ++i) {
    auto refused = log_in("10.0.2.1", "member02", "wrong01");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().message, "密码错误！");
  }
  // The sixth attempt has the right password and is refused all the same: while the limit holds,
  // the password makes no difference.
  auto throttled = log_in("10.0.2.1", "member02", "secret1");
  ASSERT_FALSE(throttled.ok());
  EXPECT_EQ(throttled.failure().code, kInvalid);
  EXPECT_EQ(throttled.failure().message, kThrottled);
  EXPECT_TRUE(log_in("10.0.2.2", "member02", "secret1").ok()) << "another address of the same account";
}

// Every guess uses another name, nobody100 to nobody119, so no account collects more than one
// failure and what fills up is the limit of 20 for the address.
TEST_F(AccountServiceTest, ThrottleRefusesAnAddressBeforeAnyLookUp) {
  // Twenty guesses at names that do not exist from one address...
  for (int i = 0; i < 20; ++i) {
    auto refused = log_in("10.0.0.1", "nobody" + std::to_string(100 + i), "secret1");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure().message, "账号不存在！");
  }
  // ...and the address is refused before the account is even looked up.
  for (const char* user : {"nobody999", "member01"}) {
    // Without the throttle these two would differ: nobody999 would be reported as missing and
    // member01 would get in with its right password. The same refusal for both shows that it tells
    // nothing about the account.
    auto throttled = log_in("10.0.0.1", user, "secret1");
    ASSERT_FALSE(throttled.ok()) << user;
    EXPECT_EQ(throttled.failure().message, kThrottled) << user;
  }
  EXPECT_TRUE(log_in("10.0.0.2", "member01", "secret1").ok());
}

TEST_F(AccountServiceTest, PasswordChangeEndsTheUsersSession) {
  auto token = log_in("10.0.0.1", "member01", "secret1");
  ASSERT_TRUE(token.ok()) << token.failure().message;
  // The token resolves to user id 5, member01 from SetUp, which proves there is a live session for
  // the change to end.
  ASSERT_EQ(session_list.lookup(*token, current_time()), 5);

  // The braces hold the name, the current password and the new one.
  auto wrong = accounts.change_password(Caller{0, "10.0.0.1", {}}, {"member01", "wrong01", "better22"});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.failure().message, "账号与密码不对应，修改失败");
  EXPECT_EQ(session_list.lookup(*token, current_time()), 5) << "a refused change keeps the session";

  auto changed = accounts.change_password(Caller{0, "10.0.0.1", {}}, {"member01", "secret1", "better22"});
  ASSERT_TRUE(changed.ok()) << changed.failure().message;
  EXPECT_EQ(changed->message, "修改密码成功,请重新登录");
  EXPECT_FALSE(session_list.lookup(*token, current_time()).has_value());
  // The login is tried both ways: the old password must have stopped working and the new one must
  // work.
  EXPECT_FALSE(log_in("10.0.0.1", "member01", "secret1").ok());
  EXPECT_TRUE(log_in("10.0.0.1", "member01", "better22").ok());
}

TEST_F(AccountServiceTest, RecoveryMailsOnlyLinksToTheShopsOwnHost) {
  // A second service over the same stores, differing in its own host: a name in mixed case and a
  // function that supplies port 8080.
  AccountService service{db, settings, program_settings, sessions, throttle, tickets, mail,
                         OwnHost{"Shop.Example.com", [] { return 8080; }}};
  constexpr const char* kNoDomain = "找回密码失败，网站未设置域名，请联系站长在后台设置网站域名";
  struct Case {
    const char* host_header;
    int code;
    const char* message;
  };
  // Without a mail server every mail fails, so a link that was made shows as 1070.
  const Case cases[] = {
      {"shop.example.com", 1070, "找回密码失败"},
      {"127.0.0.1:8080", 1070, "找回密码失败"},
      {"localhost:8080", 1070, "找回密码失败"},
      {"127.0.0.1:9999", kInternal, kNoDomain},
      {"127.0.0.1", kInternal, kNoDomain},
      {"attacker.example", kInternal, kNoDomain},
      {"", kInternal, kNoDomain},
  };
  for (const auto& c : cases) {
    auto result = service.find_password({"member01", "member01@example.com", c.host_header});
    ASSERT_FALSE(result.ok()) << c.host_header;
    EXPECT_EQ(result.failure().code, c.code) << c.host_header;
    EXPECT_EQ(result.failure().message, c.message) << c.host_header;
  }
  // The host is acceptable here but the mail address is not member01's. The text equals that of a
  // failed mail, so the code, kInternal instead of 1070, is what tells the two apart.
  auto unknown = service.find_password({"member01", "other@example.com", "shop.example.com"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.failure().code, kInternal);
  EXPECT_EQ(unknown.failure().message, "找回密码失败");
}

}  // namespace
}  // namespace orvane
