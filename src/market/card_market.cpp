/*
 * Runs a market in which logged-in users sell cards, one row of table canka each, and buyers
 * reserve them through ordinary orders. A row starts on sale; sellers can edit or withdraw it only
 * in that state. Buying marks it reserved and saves an unpaid order in the same write, and
 * release_card_reservations puts it back on sale once no waiting order holds it. Methods that
 * change a card read it first to give an exact refusal, then repeat the status condition in the
 * writing statement, because the card may change hands in between.
 */
#include "market/card_market.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "integrations/uploaded_files.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/encoding.h"
#include "util/order_number.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {
namespace {

// Both ends are allowed. The refusal text is built from these two constants, so it follows a
// change made here.
constexpr std::int64_t kMinHours = 1;
constexpr std::int64_t kMaxHours = 120;
constexpr std::int64_t kMaxPrice = 999'999'999;
// Counted in GBK, a Chinese character is two bytes and an ASCII letter one: five Chinese
// characters are enough, nine letters are not.
constexpr std::size_t kShortestDescription = 10;  // GBK bytes
constexpr const char* kLoginFirst = "请登录后设置";
constexpr const char* kDatabaseTrouble = "数据库异常，请联系管理员";
constexpr const char* kTaken = "已被他人拍下，暂时无法下单，耐心等待一会还有机会";
// Includes the key text and the contact data of both parties. mine() narrows it to the caller's
// own cards, while the public find() has its own, shorter column list. A column added here shows
// up in mine() and list().
constexpr std::string_view kSellerSelect =
    "SELECT id,status,user_id,user_qq,user_name,user_id1,user_qq1,user_name1,time_new,time_out,time_buy,pay_time,keys,"
    "remarks,money,money_cut,auto_hide,time_money_hide,images1,images2,images3 FROM canka";
// Compared with a lower-cased link, so entries must be lower case and keep their dot.
constexpr std::array<std::string_view, 6> kPictureTypes = {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"};

// The checks every listing and edit passes, in the order sellers meet them.
std::optional<Failure> listing_refusal(const CardListing& listing) {
  // The first failed check decides the message; an empty result means the listing may be stored.
  // This bound also keeps the expiry sum in listing_values small.
  if (listing.auto_hide < kMinHours || listing.auto_hide > kMaxHours)
    return fail(kInvalid, format_text("自动下架时间请输入{1}-{2}之间的整数",
                                      {std::to_string(kMinHours), std::to_string(kMaxHours)}));
  if (listing.keys.empty()) return fail(kInvalid, "出售卡密内容不能为空");
  if (listing.money_cut < 0) return fail(kInvalid, "降价金额不能为负数");
  if (gbk_length(listing.remarks) < kShortestDescription) return fail(kInvalid, "介绍内容过短，请输入更详细一些的介绍");
  if (listing.money < 1 || listing.money > kMaxPrice) return fail(kInvalid, "出售价格异常，请重新设置价格");
  for (const auto& picture : listing.images)
    if (!acceptable_card_picture(picture)) return fail(kInvalid, "残卡图片只能使用本站上传的图片");
  return std::nullopt;
}

// The order of these ten values is fixed by the SQL of sell() and update(), which list the columns
// in the same order; sell() puts its own values in front, update() adds its own behind. The expiry
// is counted from now: 24 hours at time 1,000,000 gives 1,086,400.
SqlParams listing_values(const CardListing& listing, std::int64_t now) {
  return {listing.keys,      listing.remarks,   listing.money,     listing.money_cut,
          listing.auto_hide, listing.images[0], listing.images[1], listing.images[2],
          now,               now + listing.auto_hide * 3600};
}

Json card_order_row(const Caller& caller, const Json& card, const std::string& info) {
  const std::int64_t now = current_time();
  Json order = Json::object();
  order["id"] = 0;
  order["order_id"] = make_order_number();
  order["status"] = kAwaitingPayment;
  order["user_id"] = caller.user_id;
  // The order keeps the card's id in goods_id, so that column means a card only together with type
  // kResidualCardOrder. Queries on these orders must test both, or they would hit ordinary goods
  // with the same number.
  order["goods_id"] = int_of(card, "id");
  order["goods_name"] = text_of(card, "user_name") + "出售的残卡";
  order["nub"] = 1;
  // Price and description are copied into the order, so later changes to the card do not alter it.
  order["money"] = int_of(card, "money");
  order["info"] = info;
  order["time_new"] = now;
  order["time_out"] = now + kCardOrderLifetime;
  order["time_pay"] = 0;
  order["api_parameter"] = "";
  order["hide"] = "";
  order["keys"] = "";
  order["pay_type"] = 0;
  order["pay_name"] = "";
  order["pay_id"] = "";
  order["type"] = kResidualCardOrder;
  order["remarks"] = text_of(card, "remarks");
  order["data"] = "";
  order["goods_type"] = 0;
  return order;
}

}  // namespace

// An empty link passes because a listing may leave its picture places unused. Anything else must
// be a plain path under "/file/".
bool acceptable_card_picture(const std::string& link) {
  if (link.empty()) return true;
  const std::string_view path = link;
  if (!path.starts_with("/file/") || path.find("..") != std::string_view::npos) return false;
  // The cast matters where char is signed: bytes of non-ASCII letters would be negative and count
  // as control characters. "?" and "#" are refused because they end the path early:
  // "/file/a.html?x.png" ends in a picture type but names a.html.
  for (char c : path)
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
        c == '?' || c == '#')
      return false;
  const std::string lower = to_lower(path);
  bool picture = false;
  for (auto type : kPictureTypes) picture = picture || lower.ends_with(type);
  // Dropping the six characters of "/file/" leaves the bare name. Only the ending test uses the
  // lower-cased copy, so "/file/ab.PNG" counts as a picture.
  return picture && allowed_upload_type(path.substr(6));
}

Result<Done> CardMarket::sell(const Caller& caller, const CardListing& listing) {
  if (!caller.logged_in()) return fail(kLoginNeeded, kLoginFirst);
  if (auto refused = listing_refusal(listing)) return *refused;
  // Read once, so both counts and the message use the same limit. At 3, a user with two cards may
  // add one and a user with three may not; at 0 nobody can sell.
  const std::int64_t most = settings_.integer("canka_max");
  const auto too_many = [most] {
    return fail(kInvalid, format_text("每个用户仅可同时出售{1}张残卡，请下架部分残卡后再进行出售", {std::to_string(most)}));
  };
  // Counts the user's rows in whatever state, so reserved cards use up the limit too.
  if (auto count = db_.first_row("SELECT count(*) AS n FROM canka WHERE user_id=?", {caller.user_id});
      count && int_of(*count, "n") >= most)
    return too_many();
  auto seller = db_.first_row("SELECT name, qq, grade FROM user WHERE id=?", {caller.user_id});
  if (seller && text_of(*seller, "qq").empty())
    return fail(kQqMissing, "QQ号码将是顾客找到您的重要联系方式,请补充信息后出售卡密");
  // An unknown seller is refused even when the required grade is 0, and that is what allows the
  // write below to read *seller without another check.
  if ((seller ? int_of(*seller, "grade") : 0) < settings_.integer("canka_grade") || !seller)
    return fail(kInternal, "您的等级太低，无法出售残卡，请升级后再来");

  // The write gives up with false both for a full limit and for a database error; this flag tells
  // the two apart afterwards.
  bool over = false;
  // Counted again on the writer, so simultaneous listings stay within the limit.
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    auto count = conn.first_row("SELECT count(*) AS n FROM canka WHERE user_id=?", {caller.user_id});
    over = count && int_of(*count, "n") >= most;
    if (over) return false;
    SqlParams values = listing_values(listing, current_time());
    // These four go in front of the ten listing values and fill the fourteen placeholders. The
    // buyer and payment columns start as constants in the SQL.
    values.insert(values.begin(), {kCardOnSale, caller.user_id, text_of(*seller, "qq"), text_of(*seller, "name")});
    return conn.execute("INSERT INTO canka (status,user_id,user_qq,user_name,keys,remarks,money,money_cut,auto_hide,"
                        "images1,images2,images3,time_new,time_out,user_id1,user_qq1,user_name1,time_buy,pay_time,"
                        "time_money_hide,order_id) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,'','',0,0,0,'')",
                        values);
  });
  if (over) return too_many();
  if (outcome != WriteOutcome::Committed) return fail(kInternal, kDatabaseTrouble);
  return Done{"发布成功！"};
}

Result<Done> CardMarket::update(const Caller& caller, std::int64_t id, const CardListing& listing) {
  if (!caller.logged_in()) return fail(kLoginNeeded, kLoginFirst);
  auto card = db_.first_row("SELECT user_id FROM canka WHERE id=? AND status=?", {id, kCardOnSale});
  if (!card) return fail(kInvalid, "残卡当前状态无法修改");
  if (int_of(*card, "user_id") != caller.user_id) return fail(kInvalid, "这张残卡不是你的哦，无法修改");
  if (auto refused = listing_refusal(listing)) return *refused;
  // An edit sets both times anew, so the card's time on sale starts over from now.
  SqlParams values = listing_values(listing, current_time());
  values.insert(values.end(), {id, caller.user_id, kCardOnSale});
  // Only a card still on sale changes: a buyer may have reserved it meanwhile.
  const std::int64_t changed = db_.execute_changes(
      "UPDATE canka SET keys=?, remarks=?, money=?, money_cut=?, auto_hide=?, images1=?, images2=?, images3=?, "
      "time_new=?, time_out=? WHERE id=? AND user_id=? AND status=?",
      values);
  // A negative count is a database error. Zero means no row matched any more: the card left the
  // on-sale state after the check above.
  if (changed < 0) return fail(kInternal, kDatabaseTrouble);
  if (changed == 0) return fail(kInvalid, "残卡当前状态无法修改");
  return Done{"修改成功！"};
}

Result<Done> CardMarket::withdraw(const Caller& caller, std::int64_t id) {
  if (!caller.logged_in()) return fail(kLoginNeeded, kLoginFirst);
  auto card = db_.first_row("SELECT user_id, status FROM canka WHERE id=?", {id});
  if (!card) return fail(kInvalid, kDatabaseTrouble);
  // Administrators may remove other users' cards, but the on-sale condition below holds for them
  // as well.
  if (int_of(*card, "user_id") != caller.user_id && !caller.administrator())
    return fail(kInvalid, "这条残卡不属于你哦，删除失败");
  // Used twice: for a card that is not on sale when read, and for one that changed state before
  // the delete.
  const Failure held = fail(kInvalid, "当前状态禁止下架，请过一会删除或联系管理员");
  if (int_of(*card, "status") != kCardOnSale) return held;
  const std::int64_t removed = db_.execute_changes("DELETE FROM canka WHERE id=? AND status=?", {id, kCardOnSale});
  if (removed < 0) return fail(kInternal, "数据库异常，删除失败");
  if (removed == 0) return held;
  return Done{"删除成功"};
}

Result<Json> CardMarket::mine(const Caller& caller) {
  if (!caller.logged_in()) return fail(kLoginNeeded, kLoginFirst);
  const std::int64_t most = settings_.integer("canka_max");
  if (most <= 0) return Json::array();
  // Returns the newest cards up to the selling limit, so a seller who holds more after the limit
  // was lowered does not see the oldest. The cap keeps the value within int for the cast.
  auto rows = db_.query(std::string(kSellerSelect).append(" WHERE user_id=? ORDER BY id DESC"),
                        {caller.user_id}, static_cast<int>(std::min<std::int64_t>(most, 100000)));
  if (!rows) return fail(kInternal, "数据库异常，查询失败");
  return std::move(*rows);
}

Result<Json> CardMarket::find(const CardSearch& search) {
  std::vector<std::string> conditions;
  SqlParams params;
  const std::int64_t now = current_time();
  // Both bounds are remaining hours on sale, and 0 means no bound. A minimum of 2 and a maximum of
  // 24 keep cards expiring strictly between now + 7200 and now + 86400 seconds.
  if (search.time_min != 0) {
    conditions.emplace_back("time_out>?");
    params.emplace_back(now + search.time_min * 3600);
  }
  if (search.time_max != 0) {
    conditions.emplace_back("time_out<?");
    params.emplace_back(now + search.time_max * 3600);
  }
  if (!search.word.empty()) {
    conditions.push_back(like_condition("remarks"));
    params.emplace_back(like_value(search.word));
  }
  // Values must be added in the order of their conditions, since the placeholders are filled by
  // position.
  conditions.emplace_back("status=?");
  params.emplace_back(kCardOnSale);
  // The key text is never part of the public list.
  const std::string sql =
      "SELECT id,remarks,money,money_cut,time_new,time_out,images1,images2,images3,user_name,user_qq FROM canka "
      "WHERE " +
      join_conditions(conditions) + " ORDER BY id DESC";
  auto rows = db_.paged_query(sql, params, search.page.page, search.page.limit);
  if (!rows) return fail(kInternal, "获取失败，数据库错误请联系管理员");
  return std::move(*rows);
}

Result<Json> CardMarket::list(const MarketCardFilter& filter) {
  std::vector<std::string> conditions;
  SqlParams params;
  add_number_filter(filter.status, "status=?", conditions, params);
  add_number_filter(filter.user_id, "user_id=?", conditions, params);
  if (!filter.word.empty()) {
    // One word is searched in two columns, so its value is added twice, once per placeholder. The
    // brackets keep the OR from weakening the status and user filters.
    conditions.push_back("(" + like_condition("remarks") + " OR " + like_condition("user_name") + ")");
    params.emplace_back(like_value(filter.word));
    params.emplace_back(like_value(filter.word));
  }
  std::string sql(kSellerSelect);
  if (!conditions.empty()) sql += " WHERE " + join_conditions(conditions);
  auto rows = db_.paged_query(sql + " ORDER BY id DESC", params, filter.page.page, filter.page.limit);
  if (!rows) return fail(kInternal, "获取失败，数据库错误请联系管理员");
  return std::move(*rows);
}

Result<Json> CardMarket::buy(const Caller& caller, std::int64_t id, const std::string& info) {
  // A guest has no account to find the order by, so the contact text is required; it is also
  // stored as the buyer's contact on the card.
  if (info.empty() && !caller.logged_in()) return fail(kInvalid, "请输入预留信息，这将作为查卡密的重要凭证");
  auto card = db_.first_row("SELECT id,status,user_id,user_id1,user_name,money,remarks FROM canka WHERE id=?", {id});
  if (!card) return fail(kInternal, "未找到要购买的残卡");
  if (caller.logged_in() && int_of(*card, "user_id") == caller.user_id)
    return fail(kInvalid, "抱歉，无法购买自己出售的卡密。");
  // A logged-in buyer who already holds the reservation may order again, for instance after
  // leaving the first order unpaid.
  const bool same_buyer = caller.logged_in() && int_of(*card, "user_id1") == caller.user_id &&
                          int_of(*card, "status") == kCardReserved;
  if (int_of(*card, "status") != kCardOnSale && !same_buyer) return fail(kInternal, kTaken);

  std::string buyer_qq = info;
  std::string buyer_name = "游客";
  if (caller.logged_in()) {
    auto buyer = db_.first_row("SELECT name, qq FROM user WHERE id=?", {caller.user_id});
    if (!buyer) return fail(kInternal, "未找到下单用户");
    buyer_qq = text_of(*buyer, "qq");
    buyer_name = text_of(*buyer, "name");
    if (buyer_qq.empty()) return fail(kQqMissing, "QQ号码是您申请售后的重要信息，请补全后购买卡密。");
  }

  Json order;
  bool taken = false;
  // The reservation and its order commit together: a card is never held
  // without an order, and of buyers racing for it exactly one gets it.
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // Read again inside the write, because the seller may have changed the price or the
    // description since the first read. The order is built from this row.
    auto fresh = conn.first_row("SELECT id,user_name,money,remarks FROM canka WHERE id=?", {id});
    if (!fresh) return false;
    order = card_order_row(caller, *fresh, info);
    const std::string number = text_of(order, "order_id");
    // Numbered parameters let one value serve several places: ?2 is compared with the seller and
    // with the earlier buyer. The test ?2>0 keeps guests apart: with user id 0, a second guest
    // would otherwise match a card reserved by the first.
    if (!conn.execute("UPDATE canka SET status=?1, user_id1=?2, user_qq1=?3, user_name1=?4, order_id=?5 "
                      "WHERE id=?6 AND user_id!=?2 AND (status=?7 OR (status=?1 AND ?2>0 AND user_id1=?2))",
                      {kCardReserved, caller.user_id, buyer_qq, buyer_name, number, id, kCardOnSale}))
      return false;
    // No changed row means someone else got the card first. Returning false drops the write, and
    // the flag selects the message for the buyer.
    if (conn.changes() != 1) {
      taken = true;
      return false;
    }
    // The buyer's earlier unpaid order of this card gives way to the new one.
    if (caller.logged_in() &&
        !conn.execute("DELETE FROM orders WHERE type=? AND goods_id=? AND user_id=? AND status=?",
                      {kResidualCardOrder, id, caller.user_id, kAwaitingPayment}))
      return false;
    // Saved after the delete above, whose conditions the new order would also meet.
    return Database::save(conn, "订单", order, 1);
  });
  if (taken) return fail(kInternal, kTaken);
  if (outcome != WriteOutcome::Committed) return fail(kInvalid, "下单失败，残卡信息更新错误 ");
  return order;
}

// Works on the caller's connection, so it can be part of a larger write. A card_id above 0 limits
// it to that card; otherwise all reserved cards are checked. A card naming order A1 stays held
// while A1 awaits payment or is being paid, and goes back on sale when A1 is gone or in another
// state. Returns how many cards were released, with 0 also standing for a failed statement.
std::int64_t release_card_reservations(Connection& conn, std::int64_t card_id) {
  // A card is held by the order its reservation names (cards reserved before
  // that was recorded: by any waiting order of the card).
  std::string sql =
      "UPDATE canka SET status=?1, order_id='' WHERE status=?2 AND NOT EXISTS (SELECT 1 FROM orders o WHERE "
      "o.type=?3 AND o.status IN (?4,?5) AND (o.order_id=canka.order_id OR (COALESCE(canka.order_id,'')='' AND "
      "o.goods_id=canka.id)))";
  SqlParams params{kCardOnSale, kCardReserved, kResidualCardOrder, kAwaitingPayment, kPaying};
  if (card_id > 0) {
    // Number 6 follows the five fixed parameters, so adding another one above means renumbering
    // this one.
    sql += " AND id=?6";
    params.emplace_back(card_id);
  }
  if (!conn.execute(sql, params)) return 0;
  return conn.changes();
}

}  // namespace orvane
