// One-time codes on the in-memory store and on the database's (table
// one_time_code, as instances on one PostgreSQL database share it).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "storage/code_store.h"
#include "storage/database.h"
#include "storage_test_support.h"

namespace orvane {
namespace {

// Times are passed to the store as arguments, so expiry is tested with sums on this fixed second
// instead of sleeping.
constexpr std::int64_t kNow = 1700000000;

// Runs each test against both stores: the parameter false picks the one in memory, true the one in
// the database. Both must behave alike, so the tests don't ask which one they have.
class CodeStoreTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      ASSERT_TRUE(db.open(dir.path() / "data.db", 2));
      // The database store needs its table first; the shop's full schema is not loaded here.
      ASSERT_TRUE(db.acquire()->execute(kCreateOneTimeCode));
      store = database_code_store(db);
    } else {
      store = memory_code_store();
    }
  }

  testing_support::TempDir dir;
  Database db;
  // Declared after db, so the fixture lets go of the store before the database is destroyed.
  std::shared_ptr<CodeStore> store;
};

TEST_P(CodeStoreTest, ACodeIsTakenOnceWhileLive) {
  store->put("login", "d1", "7", kNow + 120, kNow);
  store->put("reset", "d1", "8", kNow + 120, kNow);
  EXPECT_EQ(store->peek("login", "d1", kNow + 10), "7") << "a look uses nothing up";
  // nullopt asks for the code whatever its value; the value is returned and the code used up.
  EXPECT_EQ(store->take("login", "d1", std::nullopt, kNow + 10), "7");
  EXPECT_EQ(store->take("login", "d1", std::nullopt, kNow + 10), std::nullopt) << "used once";
  EXPECT_EQ(store->take("reset", "d1", std::nullopt, kNow + 10), "8") << "purposes apart";

  // Live until kNow + 120, so one second later, at kNow + 121, neither take nor peek finds it.
  store->put("login", "d2", "9", kNow + 120, kNow);
  EXPECT_EQ(store->take("login", "d2", std::nullopt, kNow + 121), std::nullopt) << "expired";
  EXPECT_EQ(store->peek("login", "d2", kNow + 121), std::nullopt);
}

TEST_P(CodeStoreTest, AnotherValueLeavesTheCodeToItsOwner) {
  store->put("qq", "d3", "42", kNow + 600, kNow);
  // A take with the wrong value must not use the code up, or the owner's take on the next line
  // would fail.
  EXPECT_EQ(store->take("qq", "d3", std::string("43"), kNow), std::nullopt);
  EXPECT_EQ(store->take("qq", "d3", std::string("42"), kNow), "42");
  store->put("qq", "d4", "42", kNow + 600, kNow);
  store->remove("qq", "d4");
  EXPECT_EQ(store->take("qq", "d4", std::string("42"), kNow), std::nullopt) << "revoked";
}

INSTANTIATE_TEST_SUITE_P(Stores, CodeStoreTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Database" : "Memory"; });

}  // namespace
}  // namespace orvane
