/*
 * Keeps the payment channels' stored settings and builds the list of channels a buyer may choose
 * from. Code-pay apps and Epay sites are database rows reached through db_, while the gateways
 * live as keys in the shared pay_conf_ store. Saving or opening an Epay site, and saving the
 * gateway settings, first check the result as it would be stored and refuse an open channel that
 * lacks its secret, so a refusal writes nothing. offered() then reads both places, and its channel
 * codes use the numbering by which ChannelPayments::start picks a channel.
 */
#include "payments/channel_admin.h"

#include <array>
#include <optional>

#include "payments/code_pay/phone_heartbeat.h"
#include "storage/database.h"
#include "storage/json_store.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "storage/statuses.h"
#include "util/clock.h"
#include "util/strings.h"

namespace orvane {

namespace {

// Applied per query, so offered() can hold this many code-pay apps and as many Epay sites besides.
constexpr int kListCap = 100;
constexpr const char* kListFailed = "获取失败，数据库错误请联系管理员";
// The Epay columns anyone may see: all but the merchant key.
constexpr const char* kEpayPublicColumns = "id,name,images,pid,type,url,open";

struct TableNames {
  const char* record_type;
  const char* table;
};

// Whatever is not CodePay is taken as Epay, so a new ChannelTable value needs its own branch here.
TableNames names_of(ChannelTable table) {
  if (table == ChannelTable::CodePay) return {"码支付方式", "pay_app"};
  return {"易支付方式", "pay_e_app"};
}

// The gateways of PayConf in the order they are offered.
struct Gateway {
  const char* open_key;
  const char* name_key;
  const char* images_key;
  PayChannel channel;
};
// offered() walks this array from the top, so moving a row moves the gateway in the buyer's list.
constexpr std::array<Gateway, 5> kGateways = {{
    {"hpj_open", "hpj_name", "hpj_images", kPayXunhupay},
    {"zfb_open", "zfb_name", "zfb_images", kPayAlipayF2F},
    {"feiyun_wx_open", "feiyun_wx_name", "feiyun_wx_images", kPayFeiyunWeChat},
    {"feiyun_zfb_open", "feiyun_zfb_name", "feiyun_zfb_images", kPayFeiyunAlipay},
    {"feiyun_qq_open", "feiyun_qq_name", "feiyun_qq_images", kPayFeiyunQQ},
}};

// What a gateway of PayConf cannot be switched on without: a channel without
// the keys it signs and checks with would send buyers to a payment that can
// never be proven.
struct Needed {
  const char* open_key;
  const char* channel;
  const char* field;
  const char* label;
};
// One row per required field: zfb_open stands twice because it needs both keys, and the three
// feiyun switches share one key. With both zfb keys blank the private key is reported, being the
// earlier row.
constexpr std::array<Needed, 6> kNeeded = {{
    {"hpj_open", "虎皮椒", "hpj_key", "APPSECRET"},
    {"zfb_open", "支付宝当面付", "zfb_private_key", "应用私钥"},
    {"zfb_open", "支付宝当面付", "zfb_public_key", "支付宝公钥"},
    {"feiyun_wx_open", "飞云码支付（微信）", "feiyun_key", "商户密钥"},
    {"feiyun_zfb_open", "飞云码支付（支付宝）", "feiyun_key", "商户密钥"},
    {"feiyun_qq_open", "飞云码支付（QQ）", "feiyun_key", "商户密钥"},
}};

// An absent key and a value of blanks both come back empty, so neither passes for a filled-in
// secret.
std::string trimmed_text(const Json& conf, const char* key) {
  auto it = conf.find(key);
  return it == conf.end() ? std::string() : trim(json_text(*it));
}

Failure missing(const std::string& channel, const char* field, const char* label) {
  return fail(kInvalid, "无法开启" + channel + "：请先填写" + label, Json{{"field", field}});
}

// An Epay row switched on signs with its merchant key.
std::optional<Failure> epay_row_incomplete(const Json& row) {
  // The switch may arrive as a boolean or as a number; the row counts as closed when neither
  // reading says open, and a closed row may be stored without its key.
  if (!json_boolean(row.value("open", Json(false))) && int_of(row, "open") == 0) return std::nullopt;
  if (!trim(text_of(row, "keys")).empty()) return std::nullopt;
  return missing("易支付通道「" + text_of(row, "name") + "」", "keys", "商户密钥");
}

// The channel code of refill cards in the offered list.
constexpr std::int64_t kRefillCardChannel = 10;

Json offer(Json name, Json images, std::int64_t type) {
  return {{"name", std::move(name)}, {"images", std::move(images)}, {"type", type}};
}

}  // namespace

PaymentChannelAdmin::PaymentChannelAdmin(Database& db, JsonStore& pay_conf, const PhoneHeartbeat& phone)
    : db_(db), pay_conf_(pay_conf), phone_(phone) {}

Result<Done> PaymentChannelAdmin::save(ChannelTable table, const Json& form) {
  const TableNames names = names_of(table);
  Json map = form.is_object() ? form : Json::object();
  const bool is_add = merge_stored_row(db_, names.table, map);
  // The names in names_of must be known to find_record_type, because its result is dereferenced
  // here.
  Json row = map_to_record(*find_record_type(names.record_type), map);
  if (table == ChannelTable::Epay) {
    // Request paths are appended to the address with their own "/".
    auto& url = row["url"].get_ref<std::string&>();
    // Removes one slash, so "host/pay/" is stored as "host/pay".
    if (!url.empty() && url.back() == '/') url.pop_back();
    if (auto refused = epay_row_incomplete(row)) return *refused;
  }
  if (!db_.save(names.record_type, row, 0)) return fail(kInternal, "处理失败，数据库错误请联系管理员");
  return Done{is_add ? "添加成功！" : "编辑成功！", {{"id", row["id"]}}};
}

Result<Done> PaymentChannelAdmin::remove(ChannelTable table, std::int64_t id) {
  const std::int64_t rows = db_.execute_changes(sql_delete(names_of(table).table, "id=?"), {id});
  // A negative count means the statement failed; an id that matches no row still succeeds, with
  // num 0.
  if (rows < 0) return fail(kInternal, "删除失败，数据库错误请联系管理员");
  return Done{"删除成功", {{"num", rows}}};
}

Result<Done> PaymentChannelAdmin::switch_open(ChannelTable table, std::int64_t id, bool open) {
  if (open && table == ChannelTable::Epay) {
    auto row = db_.first_row("SELECT * FROM pay_e_app WHERE id=?", {id});
    if (!row) return fail(kInternal, "未找到易支付方式");
    (*row)["open"] = 1;
    // The copy was marked open just above because the check lets closed rows through; the stored
    // row is still unchanged if this refuses.
    if (auto refused = epay_row_incomplete(*row)) return *refused;
  }
  const std::int64_t rows =
      db_.execute_changes(sql_update(names_of(table).table, "open=?", "id=?"), {open ? 1 : 0, id});
  if (rows < 0) return fail(kInternal, "更改状态失败，数据库错误请联系管理员");
  return Done{"更改状态成功", {{"num", rows}, {"open", open}}};
}

Result<Json> PaymentChannelAdmin::code_pay_apps() {
  auto rows = db_.query(sql_select("pay_app"), {}, kListCap);
  if (!rows) return fail(kInternal, kListFailed);
  for (auto& row : *rows)
    if (text_of(row, "code").empty()) row["code"] = kDefaultQrImage;
  return Json{{"list", std::move(*rows)}};
}

Result<Json> PaymentChannelAdmin::epay_sites(bool with_keys) {
  // The columns are chosen in the SELECT itself, so without with_keys the merchant key is never
  // read from the database.
  auto rows = db_.query(sql_select("pay_e_app", {}, {}, with_keys ? "" : kEpayPublicColumns), {}, kListCap);
  if (!rows) return fail(kInternal, kListFailed);
  return Json{{"list", std::move(*rows)}};
}

Result<Json> PaymentChannelAdmin::offered(const Caller& caller, std::int64_t order_type) {
  const bool top_up = order_type == kTopUpOrder;
  Json list = Json::array();
  // Matches the payment side: PaymentService::pay refuses balance payments from visitors, and
  // pay_from_balance refuses top-up orders.
  if (caller.logged_in() && !top_up) list.push_back(offer("余额支付", kWalletIcon, kPayBalance));
  for (const Gateway& gateway : kGateways)
    if (pay_conf_.boolean(gateway.open_key))
      list.push_back(offer(pay_conf_.text(gateway.name_key), pay_conf_.text(gateway.images_key), gateway.channel));
  // Code-pay waits for the owner's phone to see the payment: without it a
  // buyer would pay and wait for nothing.
  if (phone_.online(current_time())) {
    auto apps = db_.query(sql_select("pay_app", "open=1", {}, "id,name,images"), {}, kListCap);
    // A failed query fails the whole reply, dropping the channels gathered so far, rather than
    // passing off a partial list as complete.
    if (!apps) return fail(kInternal, kListFailed);
    for (const auto& app : *apps)
      list.push_back(offer(app["name"], app["images"], kCodePayBase + int_of(app, "id")));
  }
  auto sites = db_.query(sql_select("pay_e_app", "open=1", {}, "id,name,images"), {}, kListCap);
  if (!sites) return fail(kInternal, kListFailed);
  for (const auto& site : *sites)
    list.push_back(offer(site["name"], site["images"], kEpayBase + int_of(site, "id")));
  if (caller.logged_in() && top_up) list.push_back(offer("充值卡", kRefillCardIcon, kRefillCardChannel));
  return Json{{"list", std::move(list)}};
}

Result<Done> PaymentChannelAdmin::save_settings(const Json& values) {
  if (!values.is_object()) return fail(kInternal, "信息保存失败！请联系管理员");
  // Checked on the settings as they would be saved: a secret not sent keeps its stored value.
  Json after = pay_conf_.snapshot();
  if (!after.is_object()) after = Json::object();
  for (const auto& [key, value] : values.items()) after[key] = value;
  // Covers each gateway open after the merge, not just those in values. If zfb_open is already
  // stored as on and the form sends a blank zfb_private_key, the save is refused.
  for (const Needed& needed : kNeeded) {
    auto open = after.find(needed.open_key);
    if (open == after.end() || !json_boolean(*open)) continue;
    if (trimmed_text(after, needed.field).empty()) return missing(needed.channel, needed.field, needed.label);
  }
  bool merged = true;
  // The values are merged again into the settings that update hands over, not copied from the
  // snapshot, so keys absent from values keep what the store holds at that moment.
  const bool saved = pay_conf_.update(
      [&](Json& conf) {
        // The callback returns nothing, so merged carries the refusal out to the check below.
        if (!conf.is_object() || !values.is_object()) {
          merged = false;
          return;
        }
        for (const auto& [key, value] : values.items()) conf[key] = value;
      },
      true);
  if (!merged || !saved) return fail(kInternal, "信息保存失败！请联系管理员");
  return Done{"设置成功"};
}

// Reading also writes: feiyun_res is replaced with the address for this site before the snapshot
// is taken, so the reply carries it.
Json PaymentChannelAdmin::settings(const std::string& site) {
  pay_conf_.set("feiyun_res", site + "/order/feiyun/res");
  return pay_conf_.snapshot();
}

}  // namespace orvane
