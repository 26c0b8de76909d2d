// Deliveries of API-docking goods over real HTTP: payment commits first, a
// background worker calls a fake supplier, retries it, completes the order or
// leaves it for manual delivery, and takes up what a stopped shop left.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api_test_support.h"
#include "fake_supplier.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

constexpr int kDelivering = 8;

class DockingDelivery : public SharedShopTest {
 protected:
  // Retries one second apart keep the test short; three attempts in all.
  static void SetUpTestSuite() {
    SharedShopTest::SetUpTestSuite();
    restart_with([] {
      edit_settings_document(shop(), "WebConf", {{"docking_retry_delays", "1,1"}, {"docking_timeout", 2}});
    });
  }

  template <typename Change>
  static void restart_with(Change change) {
    shop().stop();
    change();
    ASSERT_TRUE(shop().start()) << shop().output();
  }

  static std::int64_t docking_goods(const FakeSupplier& supplier) {
    return insert_row(db(), "goods", {{"name", "docking " + std::to_string(supplier.port())}, {"type", 3},
                                      {"price", 500}, {"stock", 999}, {"min", 1}, {"max", 10}, {"sold_out", 0},
                                      {"hide", "after-sale"}, {"api_type", "get"},
                                      {"api_url", supplier.url("/deliver?account=<账号>&order={order_id}")}, {"api_parameter", "账号"}});
  }

  // Orders one unit as a new buyer and pays it from the balance.
  static std::string buy(std::int64_t goods) {
    const Buyer b = make_buyer(shop(), "docking" + std::to_string(goods), 10000);
    const Json fields = Json::array({{{"name", "账号"}, {"data", "abc"}}});
    Json created = shop().api("/api/goods/buy", {{"goods_id", goods}, {"nub", 1}, {"api_parameter", fields.dump()}},
                              b.token);
    EXPECT_EQ(created["code"], 0) << created.dump();
    const std::string number = created["data"].value("order_id", "");
    Json paid = shop().api("/api/order/pay", {{"order_id", number}, {"type", 1}}, b.token);
    EXPECT_EQ(paid["code"], 0) << paid.dump();
    EXPECT_EQ(scalar("SELECT money FROM user WHERE id=" + std::to_string(b.id)), 9500);
    return number;
  }

  static Json row(const std::string& number) {
    Json rows = sql_rows(db(), "SELECT status, data, remarks, delivery_attempts FROM orders WHERE order_id='" +
                                   number + "'");
    return rows.empty() ? Json() : rows[0];
  }

  // The order's row once it has left the delivering state (null if it never does).
  static Json settled(const std::string& number) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      Json current = row(number);
      if (current.is_object() && current["status"] != kDelivering && current["status"] != 10) return current;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return Json();
  }
};

}  // namespace

// A supplier that answered, even with an error, may have delivered: it is
// called once and the order waits for the owner with its answer.
TEST_F(DockingDelivery, ASupplierThatAnswersAnErrorIsCalledOnceAndTheOrderWaitsForTheOwner) {
  FakeSupplier supplier({503, 200}, "CARD-123");
  const std::int64_t goods = docking_goods(supplier);
  const std::string number = buy(goods);
  const Json done = settled(number);
  ASSERT_TRUE(done.is_object()) << "still delivering";
  EXPECT_EQ(done["status"], 7);
  EXPECT_EQ(done["data"], "API对接失败，请联系管理员");
  EXPECT_NE(done.value("remarks", "").find("HTTP 503"), std::string::npos) << done.dump();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(supplier.requests().size(), 1u);
  EXPECT_EQ(supplier.requests()[0], "GET /deliver?account=abc&order=" + number + " HTTP/1.1");

  Json list = admin("/api/order/noauto/select", {{"goods_id", goods}, {"status", 7}});
  ASSERT_EQ(list.value("code", -1), 0) << list.dump();
  ASSERT_EQ(list["data"]["list"].size(), 1u);
  EXPECT_EQ(list["data"]["list"][0]["order_id"], number);
}

// The shop stops waiting before the supplier answers: the supplier may have
// delivered, so it is never called again.
TEST_F(DockingDelivery, ASupplierThatAnswersAfterTheTimeoutIsCalledOnce) {
  FakeSupplier supplier({200}, "SLOW-CARD", 4000);
  const std::string number = buy(docking_goods(supplier));
  const Json done = settled(number);
  ASSERT_TRUE(done.is_object()) << "still delivering";
  EXPECT_EQ(done["status"], 7);
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_EQ(supplier.requests().size(), 1u);
  EXPECT_EQ(row(number)["status"], 7);
}

// Nothing listens: the request never left, so it is tried again, then left
// for manual delivery.
TEST_F(DockingDelivery, ASupplierThatCannotBeReachedIsRetriedThenLeftForManualDelivery) {
  const int closed_port = free_port();
  const std::int64_t goods =
      insert_row(db(), "goods", {{"name", "docking unreachable"}, {"type", 3}, {"price", 500}, {"stock", 999},
                                 {"min", 1}, {"max", 10}, {"sold_out", 0}, {"hide", "after-sale"}, {"api_type", "get"},
                                 {"api_url", "http://127.0.0.1:" + std::to_string(closed_port) + "/deliver"},
                                 {"api_parameter", "账号"}});
  const Json done = settled(buy(goods));
  ASSERT_TRUE(done.is_object()) << "still delivering";
  EXPECT_EQ(done["status"], 7);
  EXPECT_EQ(done["delivery_attempts"], 3);
}

TEST_F(DockingDelivery, OrdersLeftDeliveringByAStoppedShopAreDeliveredAfterTheStart) {
  FakeSupplier supplier({200}, "LATE-CARD");
  const std::int64_t goods = docking_goods(supplier);
  const std::string number = "1700000000000DOCKINGLEFT" + std::to_string(goods % 10);
  restart_with([&] {
    insert_row(db(), "orders", {{"order_id", number}, {"status", kDelivering}, {"user_id", 0}, {"goods_id", goods},
                                {"goods_name", "docking"}, {"nub", 1}, {"money", 500}, {"type", 1}, {"goods_type", 3},
                                {"time_pay", 1700000000}, {"data", ""},
                                {"api_parameter", R"([{"name":"账号","data":"left"}])"}});
  });
  const Json done = settled(number);
  ASSERT_TRUE(done.is_object()) << "still delivering";
  EXPECT_EQ(done["status"], 3);
  EXPECT_EQ(done["data"], "LATE-CARD");
  ASSERT_EQ(supplier.requests().size(), 1u);
  EXPECT_EQ(supplier.requests()[0], "GET /deliver?account=left&order=" + number + " HTTP/1.1");
}

// A call under way when the shop stopped may have reached the supplier: the
// start never repeats it.
TEST_F(DockingDelivery, ACallInterruptedByAStopIsNeverRepeated) {
  constexpr int kCalling = 10;
  FakeSupplier supplier({200}, "NEVER");
  const std::int64_t goods = docking_goods(supplier);
  const std::string number = "1700000000000DOCKINGCALL" + std::to_string(goods % 10);
  restart_with([&] {
    insert_row(db(), "orders", {{"order_id", number}, {"status", kCalling}, {"user_id", 0}, {"goods_id", goods},
                                {"goods_name", "docking"}, {"nub", 1}, {"money", 500}, {"type", 1}, {"goods_type", 3},
                                {"time_pay", 1700000000}, {"data", ""},
                                {"api_parameter", R"([{"name":"账号","data":"cut"}])"}});
  });
  Json now;
  for (int i = 0; i < 300 && (now = row(number))["status"] != 7; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(now["status"], 7) << now.dump();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(supplier.requests().empty());
}

}  // namespace orvane::test
