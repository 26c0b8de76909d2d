#include "orders/order_create.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

#include "catalogue/goods.h"
#include "host/app.h"
#include "orders/fulfilment.h"
#include "util/order_number.h"
#include "orders/order_queries.h"
#include "util/clock.h"
#include "storage/database.h"
#include "storage/records.h"
#include "users/grades.h"
#include "util/log.h"
#include "util/text.h"
#include "api/reply.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

namespace {

constexpr std::size_t kMaxApiParameterBytes = 5000;
constexpr std::size_t kMaxVisitorInfoBytes = 100;

double round2(double value) { return std::round(value * 100.0) / 100.0; }

// a x b into out; false when the product does not fit in 64 bits.
bool multiply_checked(std::int64_t a, std::int64_t b, std::int64_t& out) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (a != 0 && b != 0) {
    const bool fits = a > 0 ? (b > 0 ? a <= kMax / b : b >= kMin / a) : (b > 0 ? a >= kMin / b : a >= kMax / b);
    if (!fits) return false;
  }
  out = a * b;
  return true;
}

// A limit from the shop's settings; its default when missing, empty or below 1.
std::int64_t setting_or(const char* key, std::int64_t fallback) {
  const std::int64_t value = app().web_conf.integer(key);
  return value >= 1 ? value : fallback;
}

bool refuse(Response& response, int code, std::string_view reason) {
  return reply(response, "下单失败 " + std::string(reason), code);
}

// The most units one order may take: the goods' maximum, else the stock of
// key goods (checked on its own), else the shop's cap.
std::int64_t quantity_cap(std::int64_t max, GoodsType type) {
  if (max != 0) return max;
  if (type == GoodsType::AutoKeys) return std::numeric_limits<std::int64_t>::max();
  return setting_or("order_nub_max", kOrderQuantityDefault);
}

// What the buyer's account contributes to the price.
struct BuyerPricing {
  float factor = 1.0f;
  std::string grade_name;
  bool free = false;
};

BuyerPricing buyer_pricing(std::int64_t user_id, std::int64_t free_grade) {
  BuyerPricing pricing;
  if (user_id < 1) return pricing;
  auto user = app().db.first_row("SELECT name, grade FROM user WHERE id=?", {user_id});
  if (!user) return pricing;
  const std::int64_t grade_id = int_of(*user, "grade");
  pricing.free = free_grade > 0 && grade_id >= free_grade;
  if (auto grade = grade_cache().find(grade_id)) {
    pricing.grade_name = text_of(*grade, "name");
    if (int_of(*grade, "discount") != 0) pricing.factor = grade_cache().discount_factor(grade_id);
  }
  return pricing;
}

}  // namespace

std::optional<std::int64_t> order_money(std::int64_t nub, std::int64_t price, float factor, bool free) {
  if (free) return 0;
  const double percent = std::round(static_cast<double>(factor) * 100.0);
  if (!(percent > 0.0 && percent <= 100000.0)) return std::nullopt;  // also refuses NaN
  std::int64_t cents_x100 = 0;
  if (!multiply_checked(nub, price, cents_x100) ||
      !multiply_checked(cents_x100, static_cast<std::int64_t>(percent), cents_x100))
    return std::nullopt;
  const std::int64_t money = cents_x100 / 100;
  if (money <= 0) return std::nullopt;
  return money;
}

std::string discount_percent_text(float factor) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", round2(static_cast<double>(factor) * 100.0));
  std::string text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool check_buyer_parameters(const std::string& goods_names, const std::string& submitted) {
  const std::vector<std::string> names = split(goods_names, ",");
  const Json fields = Json::parse(replace_all(submitted, "\\\"", "\""), nullptr, false);
  if (!fields.is_array() || fields.size() != names.size()) return false;
  for (const auto& name : names) {
    bool found = false;
    for (const auto& field : fields) {
      if (field.is_object() && text_of(field, "name") == name) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

void drop_previous_unpaid_order(std::int64_t user_id, std::int64_t goods_id) {
  try {
    // Most orders have no earlier one: look before queueing a write.
    auto earlier = app().db.first_row(
        "SELECT id FROM orders WHERE user_id=? AND goods_id=? AND (status=1 OR status=2) AND type=1 LIMIT 1",
        {user_id, goods_id});
    if (!earlier) return;
    app().db.write([&](Connection& conn) {
      auto dropped = conn.query("DELETE FROM orders WHERE id=? AND (status=1 OR status=2) RETURNING nub, status",
                                {int_of(*earlier, "id")});
      if (!dropped) return false;
      if (dropped->empty()) return true;
      const Json& order = (*dropped)[0];
      // A paying order held stock; it goes back in the same transaction.
      if (int_of(order, "status") == kPaying)
        return conn.execute("UPDATE goods SET stock = stock + ? WHERE id=? AND type=1",
                            {int_of(order, "nub"), goods_id});
      return true;
    });
  } catch (const std::exception& e) {
    log_error(std::string("drop_previous_unpaid_order: ") + e.what());
  }
}

bool create_order(Request& request, Response& response) {
  const std::int64_t user_type = request.attr_int("UserType");
  const std::int64_t caller = request.attr_int("UserId");
  const std::string api_parameter = request.param("api_parameter");
  const std::string info = request.param("info");
  std::int64_t nub = request.long_param("nub");
  const std::int64_t goods_id = request.long_param("goods_id");

  if (gbk_length(api_parameter) > kMaxApiParameterBytes) return refuse(response, 1061, "提交的API参数过长！");
  std::int64_t user_id = 0;
  if (user_type != 0) {
    user_id = caller;
    auto unpaid = app().db.first_row("SELECT count(*) AS n FROM orders WHERE user_id=? AND status=?",
                                     {user_id, kAwaitingPayment});
    if (!unpaid) return refuse(response, 2000, "获取失败，数据库错误请联系管理员。");
    if (int_of(*unpaid, "n") >= kMaxUnpaidOrders)
      return refuse(response, 1062, "您的下单数量过多，请先支付或删除部分订单。");
  } else {
    if (app().web_conf.boolean("force_login_access")) return reply(response, "登陆后才可以访问该站点", kLoginNeeded);
    if (info.empty()) return refuse(response, 1061, "游客购买请预留接收卡密的邮箱或其他联系方式");
    if (gbk_length(info) > kMaxVisitorInfoBytes)
      return refuse(response, 1061, "预留联系的数据过长！最长不得超过100字符长度！");
  }
  if (user_id > 0) drop_previous_unpaid_order(user_id, goods_id);

  auto goods = app().db.first_row("SELECT * FROM goods WHERE id=? AND sold_out!=1", {goods_id});
  if (!goods) return refuse(response, 2000, "数据库错误，下单的商品已下架");
  if (int_of(*goods, "id") <= 0) return refuse(response, 1063, "下单的商品已下架");
  const std::int64_t max = int_of(*goods, "max");
  const std::int64_t min = int_of(*goods, "min");
  const auto goods_type = static_cast<GoodsType>(int_of(*goods, "type"));
  // A minimum of 0 sets no limit of its own, yet an order is for one unit at least.
  if (nub > quantity_cap(max, goods_type)) return refuse(response, 1063, "下单数超出最大下单数量");
  if (nub < std::max<std::int64_t>(min, 1)) return refuse(response, 1063, "下单数低于最小下单数量");
  if (goods_type == GoodsType::AutoKeys && nub > int_of(*goods, "stock"))
    return refuse(response, 1063, "下单数超出当前剩余库存");
  if ((goods_type == GoodsType::ApiDocking || goods_type == GoodsType::ManualDelivery) &&
      !check_buyer_parameters(text_of(*goods, "api_parameter"), api_parameter))
    return refuse(response, 1064, "下单参数不对应");
  if (goods_type == GoodsType::FixedContent) nub = 1;

  const BuyerPricing pricing = buyer_pricing(user_id, int_of(*goods, "price_agency"));
  const std::optional<std::int64_t> money = order_money(nub, int_of(*goods, "price"), pricing.factor, pricing.free);
  if (!money) return refuse(response, 1063, "订单金额无效");
  const std::int64_t now = current_time();
  // Only the buyer's own fields come from the request; every other column is
  // set here, so a client cannot pre-fill payment or delivery columns.
  Json order = Json::object();
  order["id"] = 0;
  order["order_id"] = make_order_number();
  order["status"] = kAwaitingPayment;
  order["user_id"] = user_id;
  order["goods_id"] = goods_id;
  order["goods_name"] = text_of(*goods, "name");
  order["nub"] = nub;
  order["money"] = *money;
  order["info"] = info;
  order["time_new"] = now;
  order["time_out"] = now + kOrderLifetime;
  order["time_pay"] = 0;
  order["api_parameter"] = api_parameter;
  order["hide"] = text_of(*goods, "hide");
  order["keys"] = "";
  order["pay_type"] = 0;
  order["pay_name"] = "";
  order["pay_id"] = "";
  order["type"] = kGoodsOrder;
  order["remarks"] = format_text("{1}折扣：{2}%", {pricing.grade_name, discount_percent_text(pricing.factor)});
  order["data"] = "";
  order["goods_type"] = static_cast<int>(goods_type);

  std::string error = "数据库异常，请联系管理员";
  const std::int64_t visitor_limit = setting_or("visitor_unpaid_max", kVisitorUnpaidDefault);
  bool too_many = false;
  const WriteOutcome saved = app().db.write([&](Connection& conn) {
    if (user_id != 0) return Database::save(conn, "订单", order, 1, &error);
    // Counted on the writer, so simultaneous orders cannot all pass one count.
    auto unpaid = conn.first_row(
        "SELECT count(*) AS n FROM orders WHERE client_address=? AND user_id=0 AND status IN (?,?)",
        {request.client_address, kAwaitingPayment, kPaying});
    if (!unpaid) return false;
    too_many = int_of(*unpaid, "n") >= visitor_limit;
    return !too_many && Database::save(conn, "订单", order, 1, &error) &&
           conn.execute("UPDATE orders SET client_address=? WHERE id=?", {request.client_address, int_of(order, "id")});
  });
  if (too_many) return refuse(response, 1062, "您的下单数量过多，请先支付或删除部分订单。");
  if (saved != WriteOutcome::Committed) return refuse(response, 2000, error);
  if (int_of(order, "money") == 0) {
    // Free for the buyer's grade: delivered now; the reply shows the order as placed.
    Json placed = buyer_view(order);
    CompletionResult done = complete_paid_order(text_of(order, "order_id"));
    if (!done.ok) log_error("免费订单发货失败：" + text_of(order, "order_id") + " " + done.message);
    return reply(response, "下单成功 ", kOk, placed);
  }
  return reply(response, "下单成功 ", kOk, buyer_view(order));
}

void register_order_create_routes(RouteTable& routes) {
  for (const char* path : {"/api/goods/buy", "/api/order/add", "/api/order/buy"})
    routes.add(path, create_order, {"login"});
}

}  // namespace orvane
