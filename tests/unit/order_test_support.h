/*
 * Gives each order test its own database and a full set of services wired to it. GoogleTest builds
 * a new fixture for every test, so the services are constructed while the database is still
 * closed; SetUp then opens it, creates and seeds the tables and loads the grades. Tests act
 * through the services and read the effects straight from the tables with the query helpers, which
 * keeps their checks independent of what a service returns.
 */
#pragma once
// A shop without a server for the order services: a temporary database made
// by the shipped schema and the migrations, four grades, a buyer with a
// balance and three goods (keys, fixed content, docking).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "orders/fulfilment.h"
#include "orders/order_service.h"
#include "orders/payment.h"
#include "orders/payment_channels.h"
#include "storage/database.h"
#include "storage/migrations.h"
#include "storage/shop_settings.h"
#include "users/grades.h"
#include "storage_test_support.h"

namespace orvane::testing_support {

class OrderShop : public ::testing::Test {
 protected:
  static constexpr std::int64_t kBuyer = 2;        // grade 2: 95 %
  static constexpr std::int64_t kKeysGoods = 10;   // price 100, 5 keys
  static constexpr std::int64_t kFixedGoods = 11;  // price 300
  static constexpr std::int64_t kDockingGoods = 12;
  static constexpr std::int64_t kStartBalance = 1000;

  // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body, so no test runs on a
  // half-built shop.
  void SetUp() override {
    ASSERT_TRUE(db.open(dir.path() / "data.db", 4));
    {
      auto conn = db.acquire();
      ASSERT_TRUE(conn->execute_script(schema_sql())) << conn->last_error();
      run_migrations(*conn);
      // The ids must match the constants above, and the five key rows must match the stock of 5,
      // because tests compare both counts after a delivery.
      ASSERT_TRUE(conn->execute_script(
          "INSERT INTO grade (id, name, money, price, discount, rebate1, rebate2) VALUES"
          " (1, '普通用户', 0, 0, 100, 0, 0), (2, '黄金用户', 100000, 0, 95, 0, 0),"
          " (3, '铂金用户', 200000, 0, 90, 0, 0), (4, '钻石用户', 300000, 0, 85, 0, 0);"
          "INSERT INTO user (id, name, money, money_exp, grade) VALUES (1, 'admin', 0, 0, 4),"
          " (2, 'buyer', 1000, 0, 2), (3, 'other', 1000, 0, 1);"
          "INSERT INTO goods (id, sort, name, price, price_agency, stock, type, hide, sold_out, min, max, keys,"
          " api_parameter) VALUES (10, 1, '月卡', 100, 0, 5, 1, '说明', 0, 1, 0, '', ''),"
          " (11, 1, '教程', 300, 0, 0, 2, '', 0, 1, 0, '内容', ''),"
          " (12, 1, '充值', 100, 0, 0, 3, '', 0, 1, 0, '', '区服,角色名');"
          "INSERT INTO keys (goods_id, keys, time) VALUES (10, 'K1', 1), (10, 'K2', 1), (10, 'K3', 1),"
          " (10, 'K4', 1), (10, 'K5', 1);"))
          << conn->last_error();
    }
    // Must follow the inserts: the cache is filled from the grade table, and loading it earlier
    // would miss the rows.
    ASSERT_TRUE(grades.load(db));
  }

  static Caller user(std::int64_t id) { return Caller{id, "127.0.0.1", "http://shop.test"}; }
  // User id 0 marks a caller who is not logged in.
  static Caller visitor(const char* address = "10.0.0.9") { return Caller{0, address, "http://shop.test"}; }

  // Returns the first column of the first row, or -1 when there is no row, so a query should
  // select a single number.
  std::int64_t number(const std::string& sql, const SqlParams& params = {}) {
    auto row = db.first_row(sql, params);
    return row && !row->empty() ? row->begin()->get<std::int64_t>() : -1;
  }
  std::int64_t balance(std::int64_t user_id) { return number("SELECT money FROM user WHERE id=?", {user_id}); }
  std::int64_t stock(std::int64_t goods_id) { return number("SELECT stock FROM goods WHERE id=?", {goods_id}); }
  std::int64_t keys_left(std::int64_t goods_id) {
    return number("SELECT count(*) FROM keys WHERE goods_id=?", {goods_id});
  }
  std::int64_t number_of_ledger_rows() { return number("SELECT count(*) FROM money"); }
  // Gives a null Json when no such order exists.
  Json order_row(const std::string& order_number) {
    return db.first_row("SELECT * FROM orders WHERE order_id=?", {order_number}).value_or(Json());
  }
  // Places an order that must succeed and returns its number.
  std::string place(const Caller& caller, std::int64_t goods_id, std::int64_t nub) {
    // Always passes a contact address, since a visitor's order is refused without one.
    Result<Json> placed = orders.create(caller, NewOrder{goods_id, nub, "buyer@mail.test", ""});
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. After
    // a failure the caller gets an empty order number.
    EXPECT_TRUE(placed.ok()) << (placed ? "" : placed.failure().message);
    return placed ? placed->at("order_id").get<std::string>() : std::string();
  }

  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse. The directory outlives the database file in it, and each service comes after the
  // objects it is given.
  TempDir dir;
  Database db;
  GradeCache grades;
  ShopSettings settings;
  Fulfilment fulfilment{db, grades, settings};
  OrderService orders{db, grades, settings, fulfilment};
  // No outside channel here: they start real payments through gateways.
  struct NoChannels : PaymentChannels {
    // Refuses every start without touching the order, so only payments that need no outside
    // channel can succeed in these tests.
    Result<Done> start(Json&, int, const std::string&) override {
      return fail(kInvalid, "您使用的支付方式暂未开启，请使用其他方式付款");
    }
  } no_channels;
  PaymentService payments{db, fulfilment, no_channels};
};

}  // namespace orvane::testing_support
