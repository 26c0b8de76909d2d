/*
 * Creates, deletes, lists and exports prepaid refill cards kept in the refill_card table. A card
 * counts as used once its time_out is set, and the filters, the clean-up and the export warning
 * all rest on that one column. The list and the export build their WHERE clause through the same
 * helper, so both read use, value and word filters alike. Creation and bulk deletion each run as
 * one write job, and report success only after it has committed.
 */
#include "payments/refill_cards.h"

#include <ctime>
#include <exception>

#include "storage/database.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "util/clock.h"
#include "util/random_text.h"
#include "util/text_format.h"

namespace orvane {

namespace {

constexpr int kCodeLetters = 32;
constexpr int kAlternatingCase = 2;
// The refusal message in create spells out 1-1000 as text, so a change here must be made there
// too.
constexpr std::int64_t kMaxCardsPerCall = 1000;
constexpr std::int64_t kCardsPageSize = 50;
constexpr const char* kDeleteFailed = "删除失败，数据库错误请联系管理员";
constexpr const char* kListFailed = "获取失败，数据库错误请联系管理员";
constexpr const char* kUsedCardsWarning =
    "您导出的卡密中可能包含已使用的充值卡，请仔细检查，或在导出卡密处选择：未使用 进行筛选";

// The use, value and word conditions shared by the list and the export.
void add_card_conditions(const CardFilter& filter, std::vector<std::string>& conditions, SqlParams& params) {
  // Conditions and params grow in step: each condition with a placeholder pushes its value at
  // once, since values bind by position.
  if (filter.used == CardUse::Unused) conditions.emplace_back("time_out IS NULL");
  if (filter.used == CardUse::Used) conditions.emplace_back("time_out IS NOT NULL");
  // A value of 0 means no filter on the amount, which is held in cents.
  if (filter.money != 0) {
    conditions.emplace_back("money=?");
    params.emplace_back(filter.money);
  }
  if (!filter.word.empty()) {
    conditions.push_back(like_condition("keys"));
    params.emplace_back(like_value(filter.word));
  }
}

const char* use_text(CardUse used) {
  switch (used) {
    case CardUse::Unused:
      return "未使用";
    case CardUse::Used:
      return "已使用";
    case CardUse::Any:
      break;
  }
  return "全部（包含已使用的充值卡）";
}

}  // namespace

std::string make_card_code(const std::string& prefix) {
  return prefix + random_letters(kCodeLetters, kAlternatingCase);
}

Result<Done> RefillCardService::create(const std::string& prefix, std::int64_t money, std::int64_t count) {
  if (count < 1 || count > kMaxCardsPerCall) return fail(kOk, "生成数量只能在1-1000之间");
  if (money <= 0) return fail(kOk, "卡密面值必须大于0元");
  Json codes = Json::array();
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // Starts from an empty list, so a repeated run of the job could not return codes from an
    // earlier attempt.
    codes = Json::array();
    const std::int64_t now = current_time();
    for (std::int64_t i = 0; i < count; ++i) {
      std::string code = make_card_code(prefix);
      // A code is returned only if its row was stored; a failed insert is skipped and the rest
      // still commit, so the list can be shorter than count.
      if (conn.execute("INSERT INTO refill_card (keys, money, time_new) VALUES (?, ?, ?)", {code, money, now}))
        codes.push_back(std::move(code));
    }
    return true;
  });
  if (outcome != WriteOutcome::Committed) return fail(kInternal, "添加充值卡失败，数据库错误请联系管理员");
  return Done{"添加充值卡成功", {{"list", std::move(codes)}}};
}

Result<Done> RefillCardService::remove(std::int64_t id) {
  const std::int64_t removed = db_.execute_changes("DELETE FROM refill_card WHERE id=?", {id});
  // Only a negative count is a failure; an id that matches no card succeeds with num 0.
  if (removed < 0) return fail(kInternal, kDeleteFailed);
  return Done{"删除成功", {{"num", removed}}};
}

Result<Done> RefillCardService::remove_many(const std::optional<std::vector<std::int64_t>>& ids) {
  if (!ids || ids->empty()) return fail(kInternal, kDeleteFailed);
  std::int64_t removed = 0;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    removed = 0;
    // An id given twice is counted once, because its second DELETE changes no row.
    for (const std::int64_t id : *ids)
      if (conn.execute("DELETE FROM refill_card WHERE id=?", {id})) removed += conn.changes();
    return true;
  });
  if (outcome != WriteOutcome::Committed) return fail(kInternal, kDeleteFailed);
  return Done{format_text("成功删除{1}条充值卡", {std::to_string(removed)})};
}

Result<Done> RefillCardService::clear_used() {
  const std::int64_t removed = db_.execute_changes("DELETE FROM refill_card WHERE time_out IS NOT NULL");
  if (removed < 0) return fail(kInternal, kDeleteFailed);
  return Done{format_text("成功删除{1}条已使用的充值卡", {std::to_string(removed)})};
}

Result<Json> RefillCardService::list(const CardFilter& filter) {
  std::vector<std::string> conditions;
  SqlParams params;
  add_card_conditions(filter, conditions, params);
  // The exact code match applies to the list only; the export ignores it, along with the page.
  if (!filter.code.empty()) {
    conditions.emplace_back("keys=?");
    params.emplace_back(filter.code);
  }
  const std::int64_t limit = filter.page.limit <= 0 ? kCardsPageSize : filter.page.limit;
  const std::int64_t page = filter.page.page < 1 ? 1 : filter.page.page;
  auto result =
      db_.paged_query(sql_select("refill_card", join_conditions(conditions), "ORDER BY id DESC"), params, page, limit);
  if (!result) return fail(kInternal, kListFailed);
  return std::move(*result);
}

Result<CardExport> RefillCardService::export_codes(const CardFilter& filter) {
  std::vector<std::string> conditions;
  SqlParams params;
  add_card_conditions(filter, conditions, params);
  auto rows = db_.query(sql_select("refill_card", join_conditions(conditions), "ORDER BY id DESC", "keys"), params);
  if (!rows) return fail(kInternal, kListFailed);

  // One clock reading serves both the name and the header, so they agree: 5 March 2024, 14:07:09
  // gives "-20240305-140709" in the name.
  const std::tm now = local_now();
  CardExport file;
  file.file_name = "充值卡：" + format_local(now, "-%Y%m%d") + format_local(now, "-%H%M%S") + ".txt";
  if (filter.used == CardUse::Any) file.text = std::string(kUsedCardsWarning) + "\r\n";
  file.text += format_text(
      "充值卡关键字筛选：{1}  充值卡面值筛选：{2}  是否已用筛选：{3}  导出数量：{4}  导出时间:{5}",
      {filter.word, cents_to_yuan(filter.money), use_text(filter.used), std::to_string(rows->size()),
       format_local(now, "%Y-%m-%d %H:%M:%S")});
  // The line break goes before each code, which ends the header line and leaves no empty line at
  // the end.
  for (const auto& row : *rows) file.text += "\r\n" + json_to_text(row["keys"]);
  return file;
}

}  // namespace orvane
