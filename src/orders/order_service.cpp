/*
 * Prices, places, lists, shows and deletes orders for users and visitors. A new order passes the
 * account, goods and quantity checks, is priced, and is then saved in one database write that also
 * counts what the buyer already holds. quote() uses the same pricing without saving. A visitor has
 * no account, so the order is tied to a random secret whose digest is stored in the row, and
 * remove() asks for that secret. Orders leave through buyer_view() unless the administrator asks
 * for one, and an order that costs nothing is handed to fulfilment right after it is saved.
 */
#include "orders/order_service.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "catalogue/key_stock.h"
#include "orders/fulfilment.h"
#include "orders/order_create.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "storage/statuses.h"
#include "users/grades.h"
#include "util/clock.h"
#include "util/digest.h"
#include "util/encoding.h"
#include "util/log.h"
#include "util/order_number.h"
#include "util/random_text.h"
#include "util/text_format.h"

namespace orvane {

namespace {

// This and the visitor limit below are compared with gbk_length(), not with the size of the
// string.
constexpr std::size_t kMaxApiParameterBytes = 5000;
constexpr std::size_t kMaxVisitorInfoBytes = 100;
constexpr int kMyOrdersLimit = 100;

// Puts the common "order failed" prefix before the reason; replies that must not carry it call
// fail() directly.
Failure refusal(int code, std::string_view reason) { return fail(code, "下单失败 " + std::string(reason)); }

// What the buyer's account contributes to the price.
struct BuyerPricing {
  // The defaults are those of a visitor: full price, no grade name, not free.
  float factor = 1.0f;
  std::string grade_name;
  bool free = false;
};

// A visitor, or a user whose row is missing, gets the default pricing instead of an error, so the
// caller need not handle a failure.
BuyerPricing buyer_pricing(Database& db, const GradeCache& grades, std::int64_t user_id, std::int64_t free_grade) {
  BuyerPricing pricing;
  if (user_id < 1) return pricing;
  auto user = db.first_row("SELECT name, grade FROM user WHERE id=?", {user_id});
  if (!user) return pricing;
  const std::int64_t grade_id = int_of(*user, "grade");
  // With a free grade of 3, grades 3 and 4 pay nothing and grade 2 pays. A free grade of 0 turns
  // this off; without that test, every grade from 0 up would be free.
  pricing.free = free_grade > 0 && grade_id >= free_grade;
  if (auto grade = grades.find(grade_id)) {
    pricing.grade_name = text_of(*grade, "name");
    // A stored discount of 0 means none is set, so the factor stays 1 and the full price applies.
    if (int_of(*grade, "discount") != 0) pricing.factor = grades.discount_factor(grade_id);
  }
  return pricing;
}

// The order row a new order saves: only the buyer's own fields come from the
// request; every other column is set here, so a client cannot pre-fill
// payment or delivery columns.
Json new_order_row(const NewOrder& input, std::int64_t user_id, std::int64_t nub, const Json& goods,
                   std::int64_t money, const BuyerPricing& pricing) {
  // Read once, so that time_out is exactly kOrderLifetime after time_new.
  const std::int64_t now = current_time();
  Json order = Json::object();
  order["id"] = 0;
  order["order_id"] = make_order_number();
  order["status"] = kAwaitingPayment;
  order["user_id"] = user_id;
  order["goods_id"] = input.goods_id;
  // Name, hidden content and goods type are copied from the goods, so the order keeps what was
  // bought even if the goods are later changed or deleted.
  order["goods_name"] = text_of(goods, "name");
  order["nub"] = nub;
  order["money"] = money;
  order["info"] = input.info;
  order["time_new"] = now;
  order["time_out"] = now + kOrderLifetime;
  order["time_pay"] = 0;
  order["api_parameter"] = input.api_parameter;
  order["hide"] = text_of(goods, "hide");
  order["keys"] = "";
  order["pay_type"] = 0;
  order["pay_name"] = "";
  order["pay_id"] = "";
  order["type"] = kGoodsOrder;
  // A grade named "VIP" with factor 0.95 gives "VIP折扣：95%"; without a grade the text starts at the
  // word for discount.
  order["remarks"] = format_text("{1}折扣：{2}%", {pricing.grade_name, discount_percent_text(pricing.factor)});
  order["data"] = "";
  order["goods_type"] = int_of(goods, "type");
  return order;
}

}  // namespace

bool visitor_secret_matches(const Json& order, const std::string& secret) {
  const std::string stored = text_of(order, "secret_digest");
  // An order without a digest, such as one placed by a logged-in user, matches no secret at all.
  if (stored.empty() || secret.empty()) return false;
  return sha256_hex(secret) == stored;  // digests of the input: timing tells nothing
}

// Works on its own copy, so create() can still read the full order after calling it.
Json buyer_view(Json order) {
  const std::int64_t status = int_of(order, "status");
  if (int_of(order, "type") == kGoodsOrder && (status == kAwaitingPayment || status == kPaying)) order["hide"] = "";
  for (const char* internal : {"client_address", "delivery_attempts", "delivery_due", "secret_digest"})
    order.erase(internal);
  return order;
}

OrderService::OrderService(Database& db, const GradeCache& grades, const ShopSettings& settings,
                           Fulfilment& fulfilment)
    : db_(db), grades_(grades), settings_(settings), fulfilment_(fulfilment) {}

// A limit from the shop's settings; its default when missing, empty or below 1.
std::int64_t OrderService::setting_or(const char* key, std::int64_t fallback) const {
  const std::int64_t value = settings_.integer(key);
  return value >= 1 ? value : fallback;
}

// Replaces the buyer's earlier unpaid order of the same goods (one per call):
// one not yet sent to a channel is deleted; one being paid outside is closed
// (stock back, kept for a late payment).
void OrderService::drop_previous_unpaid_order(std::int64_t user_id, std::int64_t goods_id) {
  try {
    // Most orders have no earlier one: look before queueing a write.
    auto earlier = db_.first_row(
        "SELECT id FROM orders WHERE user_id=? AND goods_id=? AND (status=? OR status=?) AND type=? LIMIT 1",
        {user_id, goods_id, kAwaitingPayment, kPaying, kGoodsOrder});
    // This read happens outside the write, so the state may change before the write runs; the
    // steps below therefore test it again.
    if (!earlier) return;
    db_.write([&](Connection& conn) {
      const std::int64_t id = int_of(*earlier, "id");
      // Closing is tried first. If it does not apply, the DELETE still requires the awaiting
      // state, so an order that was paid in the meantime is kept.
      if (close_paying_order(conn, id)) return true;
      return conn.execute("DELETE FROM orders WHERE id=? AND status=?", {id, kAwaitingPayment});
    });
  } catch (const std::exception& e) {
    // A failure here is only logged and the new order goes ahead; the earlier one then stays and
    // counts towards the units held.
    log_error(std::string("drop_previous_unpaid_order: ") + e.what());
  }
}

// Prices an order without saving anything. It uses the same two pricing functions as create(), so
// the amounts agree for equal input, but it does not look at stock, the goods' minimum and
// maximum, or unpaid orders; create() may still refuse what was quoted.
Result<Json> OrderService::quote(const Caller& caller, std::int64_t goods_id, std::int64_t nub) {
  auto goods = db_.first_row("SELECT type, price, price_agency FROM goods WHERE id=?", {goods_id});
  if (!goods) return fail(1063, "下单的商品已下架");
  // Set before the check below, so fixed content can be quoted even when the given quantity is 0.
  if (static_cast<GoodsType>(int_of(*goods, "type")) == GoodsType::FixedContent) nub = 1;
  if (nub < 1) return fail(1063, "下单数低于最小下单数量");
  const BuyerPricing pricing = buyer_pricing(db_, grades_, caller.user_id, int_of(*goods, "price_agency"));
  const std::optional<std::int64_t> money = order_money(nub, int_of(*goods, "price"), pricing.factor, pricing.free);
  if (!money) return fail(1063, "订单金额无效");
  return Json{{"nub", nub}, {"money", *money}};
}

// Runs the cheap refusals first, then drops the buyer's earlier unpaid order, checks the goods,
// prices the order and saves it. Limits that simultaneous requests could otherwise pass together
// are counted inside the write. Delivery of a free order comes last, once the row is committed.
Result<Json> OrderService::create(const Caller& caller, const NewOrder& input) {
  std::int64_t nub = input.nub;
  if (gbk_length(input.api_parameter) > kMaxApiParameterBytes) return refusal(1061, "提交的API参数过长！");
  std::int64_t user_id = 0;
  if (caller.logged_in()) {
    user_id = caller.user_id;
    auto unpaid = db_.first_row(kUnpaidOrdersOfUserSql, {user_id, kAwaitingPayment, kPaying});
    if (!unpaid) return refusal(kInternal, "获取失败，数据库错误请联系管理员。");
    // Counts unpaid orders before the earlier order of the same goods is dropped, so that one is
    // still included.
    if (int_of(*unpaid, "n") >= kMaxUnpaidOrders) return refusal(1062, "您的下单数量过多，请先支付或删除部分订单。");
  } else {
    if (settings_.boolean("force_login_access")) return fail(kLoginNeeded, "登陆后才可以访问该站点");
    // With no account to look the order up in, the contact is the one link to a visitor, so it is
    // required.
    if (input.info.empty()) return refusal(1061, "游客购买请预留接收卡密的邮箱或其他联系方式");
    if (gbk_length(input.info) > kMaxVisitorInfoBytes)
      return refusal(1061, "预留联系的数据过长！最长不得超过100字符长度！");
  }
  // Must come before the goods are read: closing an earlier order returns its units, and the stock
  // check below should see them.
  if (user_id > 0) drop_previous_unpaid_order(user_id, input.goods_id);

  auto goods = db_.first_row("SELECT * FROM goods WHERE id=? AND sold_out!=1", {input.goods_id});
  if (!goods) return refusal(kInternal, "数据库错误，下单的商品已下架");
  if (int_of(*goods, "id") <= 0) return refusal(1063, "下单的商品已下架");
  const std::int64_t max = int_of(*goods, "max");
  const std::int64_t min = int_of(*goods, "min");
  const auto goods_type = static_cast<GoodsType>(int_of(*goods, "type"));
  // The most units one order may take: the goods' maximum, else the stock of
  // key goods (checked on its own), else the shop's cap.
  const std::int64_t cap = max != 0                            ? max
                           : goods_type == GoodsType::AutoKeys ? std::numeric_limits<std::int64_t>::max()
                                                               : setting_or("order_nub_max", kOrderQuantityDefault);
  // A minimum of 0 sets no limit of its own, yet an order is for one unit at least.
  if (nub > cap) return refusal(1063, "下单数超出最大下单数量");
  if (nub < std::max<std::int64_t>(min, 1)) return refusal(1063, "下单数低于最小下单数量");
  // This only compares with the stock; no units are taken when an order is placed.
  if (goods_type == GoodsType::AutoKeys && nub > int_of(*goods, "stock"))
    return refusal(1063, "下单数超出当前剩余库存");
  if ((goods_type == GoodsType::ApiDocking || goods_type == GoodsType::ManualDelivery) &&
      !check_buyer_parameters(text_of(*goods, "api_parameter"), input.api_parameter))
    return refusal(1064, "下单参数不对应");
  // From here on the price, the saved row and the units count all use 1, whatever was asked for.
  if (goods_type == GoodsType::FixedContent) nub = 1;

  const BuyerPricing pricing = buyer_pricing(db_, grades_, user_id, int_of(*goods, "price_agency"));
  const std::optional<std::int64_t> money = order_money(nub, int_of(*goods, "price"), pricing.factor, pricing.free);
  // No value means an overflow or an amount of zero or less for a buyer who has to pay; a free
  // order arrives as 0 and passes.
  if (!money) return refusal(1063, "订单金额无效");
  Json order = new_order_row(input, user_id, nub, *goods, *money, pricing);

  // Stays as the reply when the write fails before save() has a message of its own to give.
  std::string error = "数据库异常，请联系管理员";
  const std::int64_t visitor_limit = setting_or("visitor_unpaid_max", kVisitorUnpaidDefault);
  // A visitor order is changed only by the browser that holds its secret.
  const std::string secret = user_id == 0 ? random_hex(32) : std::string();
  // The write can only report success or failure, so these two flags carry the reason out of it.
  bool too_many = false;
  bool too_many_units = false;
  // Without the setting, goods with a maximum of 5 allow 5 reserved units, and goods with no
  // maximum allow 10.
  const std::int64_t units_cap = setting_or("reserved_units_max", max != 0 ? max : kReservedUnitsDefault);
  const WriteOutcome saved = db_.write([&](Connection& conn) {
    // Units the buyer already holds of this goods: one buyer cannot keep it
    // "sold out" by stacking unpaid orders. A single order is bounded by the
    // per-order rules above.
    auto held = user_id != 0
                    ? conn.first_row("SELECT coalesce(sum(nub),0) AS n FROM orders WHERE user_id=? AND goods_id=? "
                                     "AND type=? AND status IN (?,?)",
                                     {user_id, input.goods_id, kGoodsOrder, kAwaitingPayment, kPaying})
                    : conn.first_row("SELECT coalesce(sum(nub),0) AS n FROM orders WHERE client_address=? AND "
                                     "user_id=0 AND goods_id=? AND type=? AND status IN (?,?)",
                                     {caller.address, input.goods_id, kGoodsOrder, kAwaitingPayment, kPaying});
    if (!held) return false;
    const std::int64_t units = int_of(*held, "n");
    // With a cap of 10, a buyer holding 8 units is refused 3 more, since 11 exceeds it, but may
    // take 2. A buyer holding none passes here with any quantity.
    too_many_units = units > 0 && units + nub > units_cap;
    if (too_many_units) return false;
    // A user's unpaid orders were counted at the start, so the count by address below is for
    // visitors only.
    if (user_id != 0) return Database::save(conn, "订单", order, 1, &error);
    // Counted on the writer, so simultaneous orders cannot all pass one count.
    auto unpaid = conn.first_row(
        "SELECT count(*) AS n FROM orders WHERE client_address=? AND user_id=0 AND status IN (?,?)",
        {caller.address, kAwaitingPayment, kPaying});
    if (!unpaid) return false;
    // With the default of 5, a visitor address with 4 unpaid orders may place one more; with 5 it
    // is refused.
    too_many = int_of(*unpaid, "n") >= visitor_limit;
    // The order of the terms matters: nothing is saved once the limit is reached, and the UPDATE
    // needs the id of the row just saved. If it fails, the whole write reports failure, so no
    // visitor order is accepted without its digest.
    return !too_many && Database::save(conn, "订单", order, 1, &error) &&
           conn.execute("UPDATE orders SET client_address=?, secret_digest=? WHERE id=?",
                        {caller.address, sha256_hex(secret), int_of(order, "id")});
  });
  // Both flags are tested before the outcome, since a refused limit also ends the write without a
  // commit and would otherwise get the general error.
  if (too_many) return refusal(1062, "您的下单数量过多，请先支付或删除部分订单。");
  if (too_many_units) return refusal(1062, "您预留的商品数量过多，请先支付或删除部分订单。");
  if (saved != WriteOutcome::Committed) return refusal(kInternal, error);
  Json placed = buyer_view(order);
  // The secret itself is handed out in this reply and the row holds only its digest, so the
  // browser must keep it to delete the order later.
  if (!secret.empty()) placed["order_secret"] = secret;
  // order_money() gives 0 only for a free buyer, so a paid order cannot enter here. A failed
  // delivery is logged and the buyer still gets the placed order, which is already committed.
  if (int_of(order, "money") == 0) {
    // Free for the buyer's grade: delivered now; the reply shows the order as placed.
    CompletionResult done = fulfilment_.complete_paid_order(text_of(order, "order_id"));
    if (!done.ok) log_error("免费订单发货失败：" + text_of(order, "order_id") + " " + done.message);
  }
  return placed;
}

Result<Done> OrderService::mine(const Caller& caller) {
  auto rows = db_.query("SELECT * FROM orders WHERE user_id=? ORDER BY id DESC LIMIT ?",
                        {caller.user_id, kMyOrdersLimit});
  // A failed query is an error, while a user without orders gets an empty list.
  if (!rows) return fail(kInternal, "查询失败，服务器内部错误，请联系管理员！");
  for (auto& row : *rows) row = buyer_view(std::move(row));
  // Must be read before the rows are moved into the reply below.
  const auto count = rows->size();
  return Done{format_text("查询成功，默认显示近期{1}条订单记录", {std::to_string(kMyOrdersLimit)}),
              {{"list", std::move(*rows)}, {"length", count}, {"max", kMyOrdersLimit}}};
}

std::optional<Json> OrderService::row_by_id(const char* table, std::int64_t id) {
  // The table name becomes part of the SQL text, so it has to be a constant from the code and
  // never input.
  return db_.first_row("SELECT * FROM " + std::string(table) + " WHERE id=?", {id});
}

// User rows in replies never carry the password hash.
std::optional<Json> OrderService::user_row(std::int64_t id) {
  auto user = row_by_id("user", id);
  if (user) user->erase("password");
  return user;
}

// Adds display names and contacts by order type. What goods_id refers to changes with the type: a
// goods row for goods orders, a canka row for residual cards; top-ups need no lookup.
void OrderService::add_type_extras(Json& data, const Json& order, bool admin) {
  const std::string qq = settings_.text("qq");
  switch (int_of(order, "type")) {
    case kGoodsOrder: {
      auto goods = row_by_id("goods", int_of(order, "goods_id"));
      // The goods' current name only when it differs from the one ordered.
      const std::string ordered = text_of(order, "goods_name");
      // Ordered as "A" and unchanged, it shows "A"; renamed to "B", it shows "A(原商品:B)".
      if (!goods) data["goods_name"] = ordered + "(原商品已被删除)";
      else if (text_of(*goods, "name") != ordered) data["goods_name"] = ordered + "(原商品:" + text_of(*goods, "name") + ")";
      else data["goods_name"] = ordered;
      data["user1"] = format_text("官方 (QQ：{1})", {qq});
      data["user1_qq"] = qq;
      // The administrator gets null for a deleted row, so the key is present either way.
      if (admin) data["goods_obj"] = goods ? *goods : Json();
      break;
    }
    case kResidualCardOrder: {
      auto card = row_by_id("canka", int_of(order, "goods_id"));
      // If the card is gone, data keeps the goods_name of the order and gets no seller contact.
      if (card) {
        data["goods_name"] = text_of(*card, "user_name") + "的卡密";
        data["user1"] = format_text("{1} (QQ：{2})", {text_of(*card, "user_name"), text_of(*card, "user_qq")});
        data["user1_qq"] = text_of(*card, "user_qq");
      }
      if (admin) {
        data["canka_obj"] = card ? *card : Json();
        auto seller = card ? user_row(int_of(*card, "user_id")) : std::nullopt;
        data["user1_obj"] = seller ? *seller : Json();
      }
      break;
    }
    case kTopUpOrder:
      data["goods_name"] = format_text("余额充值{1}元", {cents_to_yuan(int_of(order, "money"))});
      data["user1"] = format_text("官方 (客服QQ：{1})", {qq});
      data["user1_qq"] = qq;
      break;
    default:
      break;
  }
}

// Finds the order, refuses one that belongs to another user, and adds the details to either the
// full row or the buyer's view.
Result<Json> OrderService::info(const Caller& caller, const std::string& order_number) {
  if (order_number.empty()) return fail(kInvalid, "请输入要查询的订单号");
  auto order = db_.first_row("SELECT * FROM orders WHERE order_id=?", {order_number});
  if (!order) return fail(kInvalid, "未找到要查询的订单");
  const bool admin = caller.administrator();
  const std::int64_t buyer = int_of(*order, "user_id");
  // Visitor orders are shown to whoever holds the number.
  if (!admin && buyer != 0 && buyer != caller.user_id) return fail(kInvalid, "这个订单不属于你哦！");

  Json data = admin ? *order : buyer_view(*order);
  // Gets the full row as its source, so the extras do not depend on what buyer_view() removed.
  add_type_extras(data, *order, admin);
  if (buyer > 0) {
    auto user = user_row(buyer);
    data["user2"] = user ? format_text("用户:{1} QQ:{2} ", {text_of(*user, "name"), text_of(*user, "qq")})
                         : std::string("用户已被删除");
    // user_row() has already dropped the password, so not even the administrator receives it.
    if (admin) data["user2_obj"] = user ? *user : Json();
  } else {
    data["user2"] = "游客";
  }
  data["qq"] = settings_.text("qq");
  return data;
}

Result<Done> OrderService::remove(const Caller& caller, const std::string& order_number,
                                  const std::string& order_secret) {
  auto order = db_.first_row("SELECT * FROM orders WHERE order_id=?", {order_number});
  if (!order) return fail(kInternal, "数据库错误，未找到该订单");
  // A visitor passes this test on a visitor order because both ids are 0, so the block below has
  // to establish ownership by the secret.
  if (int_of(*order, "user_id") != caller.user_id && !caller.administrator())
    return fail(1066, "订单不属于当前账号，删除失败");
  if (int_of(*order, "user_id") == 0 && !caller.administrator()) {
    if (!visitor_secret_matches(*order, order_secret)) return fail(1066, "订单不属于当前浏览器，删除失败");
    // A visitor may delete only an unpaid order; this limit does not apply to users or the
    // administrator.
    const std::int64_t status = int_of(*order, "status");
    if (status != kAwaitingPayment && status != kPaying) return fail(1066, "已支付的订单无法删除");
  }

  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // The state at the moment of deletion decides the stock return, so a
    // payment that started meanwhile is accounted for.
    auto removed = conn.query("DELETE FROM orders WHERE id=? RETURNING status,type,goods_id,nub",
                              {int_of(*order, "id")});
    if (!removed) return false;
    // Another request deleted the order first: there is nothing left to return, and the caller
    // still gets success.
    if (removed->empty()) return true;
    const Json& row = (*removed)[0];
    // Of the states, only paying means that units were set aside, so any other deletion ends here
    // without touching the stock.
    if (int_of(row, "type") != kGoodsOrder || int_of(row, "status") != kPaying) return true;
    const std::int64_t goods_id = int_of(row, "goods_id");
    auto goods = conn.first_row("SELECT type FROM goods WHERE id=?", {goods_id});
    // Missing goods or goods of another type have no key stock to restore, and the deletion
    // stands. For key goods, a failed stock return makes the whole write report failure instead of
    // success.
    return !goods || int_of(*goods, "type") != static_cast<int>(GoodsType::AutoKeys) ||
           adjust_stock(conn, goods_id, int_of(row, "nub")).code == 0;
  });
  if (outcome != WriteOutcome::Committed) return fail(kInternal, "删除失败，服务器内部错误，请联系管理员！");
  return Done{"删除成功"};
}

}  // namespace orvane
