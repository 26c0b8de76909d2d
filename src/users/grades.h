#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "storage/change_watch.h"
#include "users/caller.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class ShopSettings;

// The grade list cache: the rows of `grade` (at most 50), sorted
// by id ascending. Loaded at start and reloaded after every
// /api/grade/add and /api/grade/del; everything else reads it, not the table.
// Watched (instances sharing a PostgreSQL database), it is also read again
// when the data version moved, at most once a second.
class GradeCache {
 public:
  static constexpr int kMaxRows = 50;

  // False when the table cannot be read (the cache keeps its last rows).
  bool load(Database& db);
  // Before the cache is shared.
  void watch(Database& db);
  Json rows() const;  // a copy, JSON array of grade rows
  std::optional<Json> find(std::int64_t grade_id) const;
  // The entry after grade_id in the sorted list (the next higher grade);
  // nullopt when grade_id is not cached or is the highest.
  std::optional<Json> next_after(std::int64_t grade_id) const;

  // Discount factor of a grade, for prices shown to and charged to a viewer
  // (catalogue and orders). Looks the grade up in the grade cache and returns
  // `discount` / 100 rounded to 2 decimal places in double, then HELD AS A
  // 32-BIT FLOAT: that single-precision value is the factor. Callers widen it to
  // double without re-rounding, so price 100 x factor of discount 90 (0.9f =
  // 0.899999976...) is 89.99999... and truncates to 89 as the shop has always shown.
  // A grade id that is not cached gives 1.0f; a discount of 0 gives 0.0f (order
  // creation, which reads the table and ignores a zero discount, applies its
  // own rule). Viewers who are not logged in use 1.0f without calling this.
  float discount_factor(std::int64_t grade_id) const;
  // The cached grade's name, or "" when the grade is not cached.
  std::string name_of(std::int64_t grade_id) const;

 private:
  void refresh() const;
  mutable std::mutex mutex_;
  mutable Json rows_ = Json::array();
  Database* db_ = nullptr;
  mutable ChangeWatch watch_;
};

// Next-grade progress: ratio money_exp / next_money rounded to 2
// decimals, held as a 32-bit float, times 100, truncated toward zero
// (570 / 1000 -> 0.57f = 0.5699999... -> 56). Ratio 1 gives 100.
std::int64_t grade_next_percentage(double ratio);
double grade_next_ratio(std::int64_t money_exp, std::int64_t next_money);

// The refusal code of deleting the default grade.
constexpr int kDefaultRowKept = 1032;

// The grade table: administration, the lists shown to buyers and the
// purchase of a higher grade (an order of type kGradeOrder).
class GradeService {
 public:
  GradeService(Database& db, GradeCache& grades, const ShopSettings& settings)
      : db_(db), grades_(grades), settings_(settings) {}

  // Adds or edits the grade of the fields (an "id" of a stored grade edits
  // it); the cache is reloaded. Data: the grade's id.
  Result<Done> add(Json fields);
  // Deletes a grade and moves its users to the default grade 1, which itself
  // cannot be deleted.
  Result<Done> remove(std::int64_t grade_id);
  // The cached grades.
  Done select() const;
  // The cached grades, each marked with whether it reaches the sub-site
  // ("oem") and card-agent ("canka") grades of the site settings.
  Done list() const;
  // An order of the grade at its price for the caller, awaiting payment;
  // the order as mapped before insertion ("id" 0).
  Result<Json> buy(const Caller& caller, std::int64_t grade_id);
  // The grade choices of a goods' free-for-grade setting: "不设置" and every grade.
  Result<Done> goods_free();

 private:
  Database& db_;
  GradeCache& grades_;
  const ShopSettings& settings_;
};

}  // namespace orvane
