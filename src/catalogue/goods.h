#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/list_query.h"
#include "storage/statuses.h"
#include "storage/versioned_cache.h"
#include "users/caller.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class GradeCache;

// The administrator's goods list: each filter applies when given.
struct GoodsFilter {
  std::string word;  // part of the name
  std::optional<std::int64_t> sort;
  std::optional<std::int64_t> max_price;
  std::optional<std::int64_t> min_price;
  std::string type;  // bound as sent; empty: every type
  ListOrder order;
  Page page;
};

// The shop front's goods list: goods on sale, in the shop's order.
struct GoodsQuery {
  Page page;  // limit 0 or less: 20; at most 100
  std::string word;
  std::optional<std::int64_t> sort;
};

// Writes a finished page of the shop front (the list's data) as the reply text.
using PageWriter = std::function<std::string(const Json& page)>;

// Goods: the administrator's editing and lists, the shop front's list and
// details, priced for the caller's grade.
class GoodsService {
 public:
  GoodsService(Database& db, const GradeCache& grades);

  // Adds goods, or edits them when the form carries a stored id. The form's
  // own refusals carry codes 1031 to 1035.
  Result<Done> save(const Json& form);
  Result<Done> remove(std::int64_t id);
  // Deletes each listed goods with its keys, in one transaction.
  Result<Done> remove_many(const std::vector<std::int64_t>& ids);
  Result<Json> admin_list(const GoodsFilter& filter);
  // The finished reply text of a shop front page. Pages are kept until the
  // next commit to the database, so the busiest route mostly copies text.
  Result<std::string> find(const Caller& caller, const GoodsQuery& query, const PageWriter& write);
  // One goods row; the supplier's address and credentials only for the administrator.
  Result<Json> info(const Caller& caller, std::int64_t id);
  // One goods row as the order page shows it, priced for the caller.
  Result<Json> info_for_front(const Caller& caller, std::int64_t id);
  Result<Done> set_sold_out(std::int64_t id, bool sold_out);
  Result<Done> set_news(std::int64_t id, const std::string& news);
  // The goods of one type grouped by category: {"list":[{"id","name","list"}]}.
  Result<Json> list_by_type(std::int64_t type);

 private:
  // The caller's grade and discount factor; visitors pay list price.
  struct Viewer {
    std::int64_t grade = 0;
    float factor = 1.0f;
  };
  Viewer viewer_of(const Caller& caller);
  std::string free_grade_label(std::int64_t free_grade) const;

  Database& db_;
  const GradeCache& grades_;
  VersionedTextCache finished_pages_{512};
};

}  // namespace orvane
