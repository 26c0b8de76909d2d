/*
 * Stores one branded sub-site row per owner in the oem table and works out which owner a request's
 * host belongs to. A save builds a full row from stored or blank values, overlays the request's
 * fields, validates the merged result, then checks the label and writes inside one db_.write call.
 * Reads go straight to the database, and a sub-site's public address is computed on each read
 * instead of being stored. Host lookup feeds two paths: showing a visitor the right sub-site, and
 * crediting its owner with that visitor's order.
 */
#include "market/sub_sites.h"

#include <array>
#include <optional>
#include <regex>
#include <utility>
#include <vector>

#include "storage/database.h"
#include "storage/records.h"
#include "storage/shop_settings.h"
#include "users/invite_code.h"
#include "users/sub_site_label.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {
namespace {

// Upper bound on the page size a caller of list can ask for.
constexpr std::int64_t kMaxListLimit = 200;
constexpr int kNotOpened = 1036;
constexpr int kLoginFirst = 1061;

// The columns an owner edits (id and user_id are decided by the service).
constexpr std::array<const char*, 15> kEditable = {
    "title",       "logo",        "qq",          "qq_group",    "domain",      "js",          "copyright",
    "banner1_img", "banner1_url", "banner2_img", "banner2_url", "banner3_img", "banner3_url", "news",
    "qq_group_link"};

// Gives every editable column an empty text value, so a new row is complete even when the request
// names only a few columns.
Json blank_sub_site() {
  Json row = Json::object();
  row["id"] = 0;
  row["user_id"] = 0;
  for (const char* column : kEditable) row[column] = "";
  return row;
}

// Overlays the request on the row. An absent or null field keeps the present value, while an empty
// string clears it. Only kEditable columns are looked up, so an id or user_id in the request has
// no effect here.
void take_fields(Json& row, const Json& fields) {
  for (const char* column : kEditable)
    if (auto found = fields.find(column); found != fields.end() && !found->is_null()) row[column] = json_to_text(*found);
}

// Reports the first rule the merged row breaks, or nothing when it passes. Because it sees the
// merged row, an edit that sends only some columns still passes on the stored ones.
std::optional<Failure> field_refusal(const Json& row) {
  const std::string domain = text_of(row, "domain");
  if (text_of(row, "title").empty()) return fail(kInvalid, "分站标题不能为空");
  if (text_of(row, "qq").empty()) return fail(kInvalid, "分类客服QQ不能为空");
  if (text_of(row, "logo").empty()) return fail(kInvalid, "分类LOGO不能为空");
  if (domain.empty() || reserved_sub_site_label(domain)) return fail(kInvalid, "二级域名不能为空，不能为www等系统域名");
  if (!valid_sub_site_label(domain)) return fail(kInvalid, "二级域名只能由：数字 字母 [-]中划线 构成");
  return std::nullopt;
}

// The main site's own first label (the "domain" setting) is no sub-site's.
bool main_site_label(const ShopSettings& settings, const std::string& label) {
  // With an empty setting no label counts as the main site's. The setting holds a bare host, so a
  // scheme is put in front before sub_site_label reads it.
  const std::string configured = settings.text("domain");
  return !configured.empty() && sub_site_label("http://" + configured, "") == label;
}

// Drops everything up to and including "://"; text without a scheme comes back unchanged.
std::string without_scheme(const std::string& address) {
  const auto scheme = address.find("://");
  return scheme == std::string::npos ? address : address.substr(scheme + 3);
}

}  // namespace

Result<Json> SubSiteService::save(const Caller& caller, const Json& fields) {
  if (!caller.logged_in()) return fail(kLoginFirst, "请登录后开通分站");
  Json row = blank_sub_site();
  if (caller.administrator()) {
    // An administrator may address any row by id; a missing, zero or negative id means a new one.
    const std::int64_t id = fields.contains("id") ? json_to_int64(fields["id"]) : 0;
    if (id > 0)
      if (auto stored = db_.first_row("SELECT * FROM oem WHERE id=?", {id})) row = std::move(*stored);
    take_fields(row, fields);
    // Set again after the merge because an id that matched no stored row leaves the blank row's 0
    // in place.
    row["id"] = id > 0 ? id : 0;
    if (fields.contains("user_id")) row["user_id"] = json_to_int64(fields["user_id"]);
  } else {
    // An owner only ever edits their own row, whatever id the request names.
    if (auto own = db_.first_row("SELECT * FROM oem WHERE user_id=? ORDER BY id LIMIT 1", {caller.user_id}))
      row = std::move(*own);
    take_fields(row, fields);
    row["user_id"] = caller.user_id;
    // The grade is checked on every save, so an owner whose grade falls below oem_grade can't edit
    // an existing sub-site either.
    auto user = db_.first_row("SELECT grade FROM user WHERE id=?", {caller.user_id});
    if (!user) return fail(kInternal, "未找到您的用户信息！");
    if (int_of(*user, "grade") < settings_.integer("oem_grade"))
      return fail(kInternal, "您的等级无法开通分站，请升级后再来");
  }
  // Must come before the checks and the save: the duplicate query compares lower(domain) with this
  // exact text.
  row["domain"] = to_lower(text_of(row, "domain"));
  if (auto refused = field_refusal(row)) return *refused;
  const std::string domain = text_of(row, "domain");
  if (main_site_label(settings_, domain)) return fail(kInvalid, "二级域名不能为空，不能为www等系统域名");

  std::optional<Failure> refused;
  // The label check and the save run together on the writer, so two owners
  // racing for one label cannot both get it.
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // Cleared at the start of the run, so a refusal from an earlier run can't outlive it.
    refused.reset();
    // A row without an owner goes to the administrator's account. It takes over the id of that
    // account's existing row, so this edits it instead of adding a second one.
    if (int_of(row, "user_id") == 0) {
      row["user_id"] = Caller::kAdministratorId;
      auto own = conn.first_row("SELECT id FROM oem WHERE user_id=? ORDER BY id LIMIT 1", {Caller::kAdministratorId});
      row["id"] = own ? int_of(*own, "id") : 0;
    }
    // The owner's own rows are left out, otherwise saving a sub-site again under an unchanged
    // label would be refused.
    if (conn.first_row("SELECT id FROM oem WHERE lower(domain)=? AND user_id!=? LIMIT 1", {domain, int_of(row, "user_id")})) {
      refused = fail(kInvalid, format_text("二级域名{1}已经存在，请换一个试试", {domain}));
      return false;
    }
    const bool exists = int_of(row, "id") > 0 && conn.first_row("SELECT id FROM oem WHERE id=?", {int_of(row, "id")});
    return Database::save(conn, "贴牌", row, exists ? 2 : 1);
  });
  // Tested before the outcome, because a taken label also ends the write with false and would
  // otherwise be reported as a database error.
  if (refused) return *refused;
  if (outcome != WriteOutcome::Committed) return fail(kInternal, "处理失败，数据库错误请联系管理员");
  return Json{{"id", int_of(row, "id")}};
}

std::int64_t SubSiteService::owner_of(const RequestHost& host) const {
  return inviter_by_domain(db_, host.domain_header, host.host_header);
}

void SubSiteService::credit_visitor_order(const std::string& order_number, const RequestHost& host) {
  const std::int64_t owner = owner_of(host);
  // The main site's owner is the administrator, so orders placed there get no inviter.
  if (owner <= Caller::kAdministratorId) return;
  db_.write([&](Connection& conn) {
    // The user_id=0 condition limits this to visitor orders; an order placed by an account keeps
    // its inviter.
    return conn.execute("UPDATE orders SET inviter_id=? WHERE order_id=? AND user_id=0", {owner, order_number});
  });
}

Result<Json> SubSiteService::mine(const Caller& caller, const RequestHost& host) {
  // A logged-in caller gets their own sub-site even while browsing someone else's; the host
  // decides only for visitors.
  const std::int64_t owner = caller.logged_in() ? caller.user_id : owner_of(host);
  auto row = db_.first_row("SELECT * FROM oem WHERE user_id=? ORDER BY id LIMIT 1", {owner});
  if (!row) return fail(kNotOpened, "获取失败,您还没有开通分站");
  static const std::regex kIpv4(R"(\d+\.\d+\.\d+\.\d+)");
  const std::string& site = caller.site;
  // A numeric address has no label to replace, so the registration link is used there, as it is
  // whenever oem_type is not 0.
  if (std::regex_search(site, kIpv4) || settings_.integer("oem_type") != 0) {
    (*row)["url"] = site + "/#/reg?sid=" + encode_invite_code(config_ini_, owner);
  } else {
    // The visited host with its first label replaced by the sub-site's.
    const std::string visited = without_scheme(site);
    // For label "x", host "a.b.c" becomes "x.b.c". A host without a dot is kept whole, so "a"
    // becomes "x.a".
    const auto dot = visited.find('.');
    (*row)["url"] = "http://" + text_of(*row, "domain") + "." + (dot == std::string::npos ? visited : visited.substr(dot + 1));
  }
  return std::move(*row);
}

Result<Json> SubSiteService::remove(std::int64_t id) {
  // A negative count means the statement failed. An id that matches nothing is a success with num
  // 0.
  const std::int64_t removed = db_.execute_changes("DELETE FROM oem WHERE id=?", {id});
  if (removed < 0) return fail(kInternal, "删除失败，数据库错误请联系管理员");
  return Json{{"num", removed}};
}

Result<Json> SubSiteService::list(const SubSiteFilter& filter) {
  std::vector<std::string> conditions;
  SqlParams params;
  // Conditions and parameters are appended in the same pass, which keeps the placeholders and
  // their values in the same order. Column names come from this fixed list and the words are bound
  // as values.
  for (const auto& [column, word] : {std::pair{"title", &filter.title}, std::pair{"user_id", &filter.user_id},
                                     std::pair{"qq", &filter.qq}, std::pair{"domain", &filter.domain}}) {
    if (word->empty()) continue;
    conditions.push_back(like_condition(column));
    params.emplace_back(like_value(*word));
  }
  // A limit of 0 or -5 becomes 20, 50 stays 50, and 500 is cut to 200.
  std::int64_t limit = filter.page.limit <= 0 ? 20 : std::min(filter.page.limit, kMaxListLimit);
  std::string sql = "SELECT * FROM oem";
  if (!conditions.empty()) sql += " WHERE " + join_conditions(conditions);
  auto rows = db_.paged_query(sql + " ORDER BY id DESC", params, filter.page.page, limit);
  if (!rows) return fail(kNotOpened, "获取失败");
  return std::move(*rows);
}

}  // namespace orvane
