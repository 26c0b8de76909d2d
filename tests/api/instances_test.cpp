// Two instances of the program on one PostgreSQL database: the scheduled
// levels run on one of them, code-pay amounts and queued mails are handed
// out once between them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api_test_support.h"
#include "fake_smtp.h"
#include "payment_test_support.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTakesMinute = "本实例开始执行分钟级任务";

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

bool wait_until(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A shop, given settings before its second start, and a second instance on
// its database with the same settings.
class TwoInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_postgres()) GTEST_SKIP() << "instances share a database on PostgreSQL only";
    first_ = std::make_unique<Shop>(dir_.path() / "First");
    ASSERT_TRUE(first_->start()) << first_->output();
    ASSERT_EQ(first_->stop(), 0);
    edit_settings_document(*first_, "WebConf", settings());
    ASSERT_TRUE(first_->start()) << first_->output();
    second_ = start_second_instance(*first_, dir_.path() / "Second");
    ASSERT_TRUE(second_) << "the second instance did not start";
  }
  virtual Json settings() { return Json::object(); }

  Shop& first() { return *first_; }
  Shop& second() { return *second_; }
  fs::path db() { return shop_db(*first_); }

  TempDir dir_;
  std::unique_ptr<Shop> first_;
  std::unique_ptr<Shop> second_;
};

}  // namespace

// Both instances reach each minute boundary; one takes the level's lock and
// claims the period, the other leaves the minute's work to it. When the
// leader dies, the other takes over at a later boundary; a console run
// always runs.
class JobsOnTwoInstances : public TwoInstances {};

TEST_F(JobsOnTwoInstances, TheMinuteLevelRunsOnOneInstanceAndMovesWhenItDies) {
  const std::int64_t expired = insert_row(
      db(), "orders",
      {{"order_id", "1700000000000TWOINSTANCES1"}, {"status", 1}, {"user_id", 0}, {"goods_id", 0}, {"nub", 1},
       {"money", 100}, {"time_new", 0}, {"time_out", now() - 5}, {"type", 1}});
  ASSERT_GT(expired, 0);
  const std::string claims = "SELECT COUNT(*) FROM job_period WHERE level='minute'";
  const std::int64_t claimed = sql_scalar(db(), claims);
  ASSERT_TRUE(wait_until([&] { return sql_scalar(db(), claims) > claimed; }, 90)) << first().output();
  ASSERT_TRUE(wait_until(
      [&] { return sql_scalar(db(), "SELECT COUNT(*) FROM orders WHERE id=" + std::to_string(expired)) == 0; }, 30))
      << "the leader's minute run deletes the expired order";

  const bool first_leads = occurrences(first().output(), kTakesMinute) == 1;
  Shop& leader = first_leads ? first() : second();
  Shop& follower = first_leads ? second() : first();
  EXPECT_EQ(occurrences(leader.output(), kTakesMinute), 1u) << leader.output();
  EXPECT_EQ(occurrences(follower.output(), kTakesMinute), 0u) << follower.output();
  // One claim per period, naming the instance that ran it.
  EXPECT_EQ(sql_scalar(db(), "SELECT COUNT(DISTINCT instance) FROM job_period WHERE level='minute'"), 1);
  EXPECT_EQ(sql_scalar(db(), "SELECT COUNT(*) FROM job_period WHERE level='minute'"),
            sql_scalar(db(), "SELECT COUNT(DISTINCT period) FROM job_period WHERE level='minute'"));

  // The console runs the level on the follower too.
  follower.command("jobs minute");
  EXPECT_TRUE(wait_until([&] { return follower.output().find("已执行分钟级任务") != std::string::npos; }, 60))
      << follower.output();

  // A crash frees the leader's lock with its connection.
  const std::int64_t before = sql_scalar(db(), claims);
  leader.signal_and_wait(SIGKILL);
  ASSERT_TRUE(wait_until([&] { return occurrences(follower.output(), kTakesMinute) == 1; }, 90)) << follower.output();
  ASSERT_TRUE(wait_until([&] { return sql_scalar(db(), claims) > before; }, 30));
  EXPECT_EQ(sql_scalar(db(), "SELECT COUNT(DISTINCT instance) FROM job_period WHERE level='minute'"), 2);
}

// The database hands out each amount once: records made on both instances
// at the same time and price never share one.
class CodePayOnTwoInstances : public TwoInstances {};

TEST_F(CodePayOnTwoInstances, RecordsAtOnePriceGetDifferentAmounts) {
  const std::string tokens[2] = {first().admin_token(), second().admin_token()};
  ASSERT_FALSE(tokens[0].empty());
  ASSERT_FALSE(tokens[1].empty());
  const Json params{{"type", "wxid_robot"}, {"money", 2000}, {"call_back_url", "http://127.0.0.1:9/"},
                    {"call_back_info", "{}"}};
  std::atomic<int> turn{0};
  const std::vector<std::string> amounts = at_once(8, [&] {
    const int n = turn++;
    const Shop& shop = n % 2 == 0 ? first() : second();
    return shop.api("/api/Kelpay/new", params, tokens[n % 2])["data"].value("money", Json()).dump();
  });
  // Each took the lowest amount free when it asked: together the first eight.
  const std::set<std::string> distinct(amounts.begin(), amounts.end());
  std::set<std::string> lowest;
  for (int cents = 2000; cents < 2008; ++cents) lowest.insert(std::to_string(cents));
  EXPECT_EQ(distinct, lowest);
  EXPECT_EQ(sql_scalar(db(), "SELECT COUNT(DISTINCT money_pay) FROM pay WHERE type='wxid_robot' AND money=2000"), 8);
  EXPECT_EQ(sql_scalar(db(), "SELECT COUNT(*) FROM pay_amount_hold WHERE type='wxid_robot'"), 8);

  // A record given up frees its amount for either instance.
  sql_exec(db(), "UPDATE pay SET time_out=1 WHERE type='wxid_robot' AND money_pay=2003");
  first().command("jobs minute");
  ASSERT_TRUE(wait_until([&] { return sql_scalar(db(), "SELECT COUNT(*) FROM pay WHERE money_pay=2003") == 0; }, 60));
  ASSERT_TRUE(wait_until(
      [&] { return sql_scalar(db(), "SELECT COUNT(*) FROM pay_amount_hold WHERE amount=2003") == 0; }, 30));
  EXPECT_EQ(second().api("/api/Kelpay/new", params, tokens[1])["data"].value("money", Json()), 2003);
}

// Mails a stop left queued are claimed by one of the instances starting
// together and sent once.
class DeliveryMailOnTwoInstances : public TwoInstances {
 protected:
  Json settings() override {
    return {{"mail_smtp", "127.0.0.1"}, {"mail_port", std::to_string(smtp_.port())}, {"mail_id", "shop@example.com"},
            {"mail_password", "mailpass"}};
  }
  FakeSmtp smtp_;
};

TEST_F(DeliveryMailOnTwoInstances, LeftoverMailsAreSentOnceWhenBothStart) {
  ASSERT_EQ(first().stop(), 0);
  ASSERT_EQ(second().stop(), 0);
  const std::size_t before = smtp_.messages().size();
  constexpr int kMails = 6;
  for (int i = 0; i < kMails; ++i) {
    const Json notice{{"to", "left" + std::to_string(i) + "@example.com"}, {"to_name", ""},
                      {"order_number", "1700000000000LEFTOVER" + std::to_string(i)}, {"goods_name", "kept goods"},
                      {"nub", 1}, {"delivered", Json::array({"KEY-" + std::to_string(i)})}, {"lookup_link", ""}};
    ASSERT_GT(insert_row(db(), "delivery_mail_queue", {{"notice", notice.dump()}, {"time", 1700000000}}), 0);
  }
  std::thread other([&] { EXPECT_TRUE(second().start()) << second().output(); });
  EXPECT_TRUE(first().start()) << first().output();
  other.join();

  ASSERT_TRUE(smtp_.wait_for(before + kMails, 60000));
  ASSERT_TRUE(wait_until([&] { return sql_scalar(db(), "SELECT COUNT(*) FROM delivery_mail_queue") == 0; }, 30));
  // Both had claimed before they served: a second copy would be on its way.
  EXPECT_FALSE(smtp_.wait_for(before + kMails + 1, 2000));
  std::multiset<std::string> recipients;
  const std::vector<SmtpMessage> messages = smtp_.messages();
  for (std::size_t i = before; i < messages.size(); ++i)
    for (const std::string& to : messages[i].recipients) recipients.insert(to);
  for (int i = 0; i < kMails; ++i)
    EXPECT_EQ(recipients.count("left" + std::to_string(i) + "@example.com"), 1u) << i;
}

}  // namespace orvane::test
