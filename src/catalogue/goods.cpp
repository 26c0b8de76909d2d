/*
 * Saves goods and reads them back, either as stored for the administrator or priced for whoever is
 * asking. Shop front reads first turn the caller into a grade and a discount factor, then rewrite
 * price and stock on the fetched rows; the table keeps the list price. Finished shop pages are
 * held as text under a key made of the query and the viewer's pricing, together with the database
 * version they were read at. Deleting goods takes their rows in keys along.
 */
#include "catalogue/goods.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>

#include "catalogue/pricing.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "users/grades.h"
#include "util/clock.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {

namespace {

constexpr const char* kListFailed = "获取失败，数据库错误请联系管理员";
constexpr const char* kSaveFailed = "处理失败，数据库错误请联系管理员";
constexpr const char* kDeleteFailed = "删除失败，数据库错误请联系管理员";
constexpr const char* kChangeFailed = "修改失败，数据库错误请联系管理员";
constexpr std::int64_t kFindPageCap = 100;
constexpr std::int64_t kFindPageSize = 20;

bool is_type(const Json& row, GoodsType type) { return int_of(row, "type") == static_cast<int>(type); }

}  // namespace

GoodsService::GoodsService(Database& db, const GradeCache& grades) : db_(db), grades_(grades) {}

// Visitors, and users whose row is not found, keep the defaults of grade 0 and factor 1.0. The
// grade is read from the user table on each call, so a changed grade counts from the next request.
GoodsService::Viewer GoodsService::viewer_of(const Caller& caller) {
  Viewer viewer;
  if (!caller.logged_in()) return viewer;
  auto user = db_.first_row("SELECT grade FROM user WHERE id=?", {caller.user_id});
  if (!user) return viewer;
  viewer.grade = json_to_int64((*user)["grade"]);
  viewer.factor = grades_.discount_factor(viewer.grade);
  return viewer;
}

std::string GoodsService::free_grade_label(std::int64_t free_grade) const {
  return free_grade >= 1 ? grades_.name_of(free_grade) : std::string("无");
}

// The checks run on the form merged with the stored row, so an edit that sends only some fields is
// judged as the whole record it will become.
Result<Done> GoodsService::save(const Json& form) {
  Json map = form.is_object() ? form : Json::object();
  const bool is_add = merge_stored_row(db_, "goods", map);
  Json goods = map_to_record(*find_record_type("商品"), map);

  // get_ref and get throw on a value of another type, so these checks rely on map_to_record giving
  // name as text and both prices as numbers.
  if (goods["name"].get_ref<const std::string&>().empty()) return fail(1031, "商品名错误");
  const std::int64_t price = goods["price"].get<std::int64_t>();
  if (price < 0) return fail(1033, "商品价格不能为负数");
  if (goods["price_agency"].get<std::int64_t>() < 0) return fail(1034, "免费领取等级ID不能为负数");
  // Zero has its own refusal because free goods are set up through price_agency, not through the
  // price. With price 0 and price_agency -1 the earlier check answers first, with 1034.
  if (price == 0) return fail(1035, "商品价格不能为0，如果您希望免费发放请设置免费领取的用户等级");

  // Written on edits too, so the column holds the time of the last save.
  goods["time"] = current_time();
  if (!db_.save("商品", goods, 0)) return fail(kInternal, kSaveFailed);
  return Done{is_add ? "添加成功！" : "编辑成功！", {{"id", goods["id"]}}};
}

// Goods that are not found are answered with a message in Done, not with an error code. Keys go
// first, and when they cannot be deleted the goods row is left in place.
Result<Done> GoodsService::remove(std::int64_t id) {
  auto goods = db_.first_row("SELECT type FROM goods WHERE id=?", {id});
  if (!goods) return Done{"删除失败，未找到您要删除的商品。"};
  if (is_type(*goods, GoodsType::AutoKeys) && !db_.execute("DELETE FROM keys WHERE goods_id=?", {id}))
    return Done{"数据库异常，删除失败！"};
  // A negative count means the statement failed; 0 is still a success and is reported as such in
  // nub.
  const std::int64_t rows = db_.execute_changes("DELETE FROM goods WHERE id=?", {id});
  if (rows < 0) return fail(kInternal, kDeleteFailed);
  return Done{"删除成功", {{"nub", rows}}};
}

Result<Done> GoodsService::remove_many(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return fail(kInvalid, kDeleteFailed);
  std::int64_t deleted = 0;
  const WriteOutcome outcome = db_.write([&](Connection& conn) {
    // Starts from 0 inside the job, so a repeated run of the job would not add to an earlier
    // count.
    deleted = 0;
    for (const std::int64_t id : ids) {
      // Runs without looking at the type; goods that hold no keys simply match nothing.
      conn.execute("DELETE FROM keys WHERE goods_id=?", {id});
      // Counts deletes that ran, found or not.
      if (conn.execute("DELETE FROM goods WHERE id=?", {id})) ++deleted;
    }
    return true;
  });
  if (outcome != WriteOutcome::Committed) return fail(kInternal, kDeleteFailed);
  return Done{format_text("成功删除{1}条数据", {std::to_string(deleted)})};
}

// Conditions and params must grow together: values are bound by position, so each condition's
// value is pushed in the same order as its placeholder.
Result<Json> GoodsService::admin_list(const GoodsFilter& filter) {
  std::vector<std::string> conditions;
  SqlParams params;
  if (!filter.word.empty()) {
    conditions.push_back(like_condition("name"));
    params.emplace_back(like_value(filter.word));
  }
  add_number_filter(filter.sort, "sort=?", conditions, params);
  add_number_filter(filter.max_price, "price<=?", conditions, params);
  add_number_filter(filter.min_price, "price>=?", conditions, params);
  if (!filter.type.empty()) {
    conditions.emplace_back("type=?");
    params.emplace_back(filter.type);
  }
  // A sort column cannot be bound as a parameter, so the ordering is built as text by order_tail,
  // and the list is refused when that yields nothing.
  const auto tail = order_tail(db_, "goods", filter.order);
  if (!tail) return fail(kInternal, kListFailed);

  auto page = db_.paged_query(sql_select("goods", join_conditions(conditions), *tail), params, filter.page.page,
                              filter.page.limit);
  if (!page) return fail(kInternal, kListFailed);
  for (auto& row : (*page)["list"]) {
    // Changes only the reply; the stock column is left as it is.
    if (int_of(row, "type") > static_cast<int>(GoodsType::FixedContent)) row["stock"] = kUncountedStock;
    row["free_grade"] = free_grade_label(int_of(row, "price_agency"));
  }
  return std::move(*page);
}

// Settles the viewer and the page numbers, tries the kept pages, and only on a miss runs the
// query, prices the rows and has the writer turn them into text.
Result<std::string> GoodsService::find(const Caller& caller, const GoodsQuery& query, const PageWriter& write) {
  const Viewer viewer = viewer_of(caller);
  // Limits are settled before the key is built, so equal pages share one entry: limit 0 becomes
  // 20, 500 becomes 100, and page -3 becomes 1.
  std::int64_t limit = query.page.limit <= 0 ? kFindPageSize : query.page.limit;
  limit = std::min(limit, kFindPageCap);
  const std::int64_t page = std::max<std::int64_t>(1, query.page.page);

  // Must be read before the query. If a commit lands in between, the page is filed under the older
  // version and is not served for the newer one; read afterwards, the version could mark old rows
  // as current.
  const std::uint64_t version = db_.data_version();
  std::uint32_t factor_bits = 0;
  // The exact bits go into the key because to_string on a float keeps six decimals and could merge
  // two close factors.
  std::memcpy(&factor_bits, &viewer.factor, sizeof factor_bits);
  // The word comes last because it is free text and may contain a slash, while the parts before it
  // are numbers or a dash. Page 1, limit 20, no sort, grade 0, factor 1.0 and word "a/b" give
  // "1/20/-/0/1065353216/a/b".
  const std::string cache_key = std::to_string(page) + '/' + std::to_string(limit) + '/' +
                                (query.sort ? std::to_string(*query.sort) : std::string("-")) + '/' +
                                std::to_string(viewer.grade) + '/' + std::to_string(factor_bits) + '/' + query.word;
  if (auto cached = finished_pages_.find(cache_key, version)) return std::move(*cached);

  // In SQL a NULL compared with 1 is not true, so goods whose sold_out is NULL are left out as
  // well.
  std::vector<std::string> conditions{"sold_out!=1"};
  SqlParams params;
  if (!query.word.empty()) {
    conditions.push_back(like_condition("name"));
    params.emplace_back(like_value(query.word));
  }
  add_number_filter(query.sort, "sort=?", conditions, params);
  const std::string sql =
      sql_select("goods", join_conditions(conditions), "ORDER BY g_order",
                 "id,sort,stock,name,max,min,price,sales,image,type,g_order,time,price_agency");
  auto result = db_.paged_query(sql, params, page, limit);
  if (!result) return fail(kInternal, kListFailed);
  for (auto& row : (*result)["list"]) {
    // Worked out before the next line may set price to 0, so the discount is always taken from the
    // stored price.
    row["price_discount"] = discounted_price(int_of(row, "price"), viewer.factor);
    if (is_free_for_grade(int_of(row, "price_agency"), viewer.grade)) row["price"] = 0;
    if (int_of(row, "type") >= static_cast<int>(GoodsType::FixedContent)) row["stock"] = kUncountedStock;
  }
  // The text is served again to other callers with the same grade and factor, so the writer must
  // not put anything personal to this caller into it.
  std::string text = write(*result);
  finished_pages_.store(cache_key, version, text);
  return text;
}

// Returns the stored price with no discount applied; info_for_front is the priced variant. A
// missing row and a failed query give the same refusal.
Result<Json> GoodsService::info(const Caller& caller, std::int64_t id) {
  // api_url and api_data are the supplier's address and credentials.
  const char* fields = caller.administrator()
                           ? "*"
                           : "id,sort,name,price,sales,describe,image,type,max,min,stock,news,time,sold_out,"
                             "api_parameter,api_type";
  auto row = db_.first_row(sql_select("goods", "id=?", {}, fields), {id});
  if (!row) return fail(kInternal, "查询失败");
  if (int_of(*row, "type") > static_cast<int>(GoodsType::FixedContent)) (*row)["stock"] = kUncountedStock;
  return std::move(*row);
}

Result<Json> GoodsService::info_for_front(const Caller& caller, std::int64_t id) {
  const Viewer viewer = viewer_of(caller);
  // api_url and hide stay private to the back end and the order; api_data
  // holds the supplier's credentials.
  auto row = db_.first_row(
      sql_select("goods", "id=?", {},
                 std::string("id,sort,name,price,sales,describe,image,type,max,min,stock,news,time,sold_out,"
                             "api_parameter,api_type,") +
                     (caller.administrator() ? "api_data," : "") + "price_agency"),
      {id});
  if (!row) return fail(kInternal, "查询失败");
  Json& goods = *row;
  // As in find, the discounted price is taken before price can become 0.
  goods["price_discount"] = discounted_price(int_of(goods, "price"), viewer.factor);
  if (is_type(goods, GoodsType::FixedContent)) goods["stock"] = kUncountedStock;
  const std::int64_t free_grade = int_of(goods, "price_agency");
  // The name of the free grade is shown to every viewer, but the price drops to 0 only for a
  // viewer whose grade qualifies. Without a free grade the label is an empty text here, not the
  // word admin_list uses.
  if (free_grade <= 0) {
    goods["free_grade"] = "";
  } else {
    if (is_free_for_grade(free_grade, viewer.grade)) goods["price"] = 0;
    goods["free_grade"] = grades_.name_of(free_grade);
  }
  return std::move(goods);
}

Result<Done> GoodsService::set_sold_out(std::int64_t id, bool sold_out) {
  if (!db_.execute("UPDATE goods SET sold_out=? WHERE id=?", {sold_out, id})) return fail(kInternal, kChangeFailed);
  return Done{"修改成功", {{"sold_out", sold_out}, {"msg", sold_out ? "下架" : "正常销售"}}};
}

Result<Done> GoodsService::set_news(std::int64_t id, const std::string& news) {
  const std::string escaped = sql_escape(news);
  const std::string stored = replace_all(escaped, "'", " ");
  if (!db_.execute("UPDATE goods SET news=? WHERE id=?", {stored, id})) return fail(kInternal, kChangeFailed);
  return Done{"修改成功", {{"news", escaped}}};
}

// Categories come out in the order of the sort query. Those without goods of this type are left
// out, and so are goods whose category has no row in sort.
Result<Json> GoodsService::list_by_type(std::int64_t type) {
  if (type <= 0) return fail(kInternal, "获取失败");
  auto sorts = db_.query("SELECT id,name FROM sort");
  // One query for all goods of the type, grouped here by category.
  auto goods = db_.query("SELECT id,name,sort FROM goods WHERE type=?", {type});
  if (!sorts || !goods) return fail(kInternal, "获取失败");
  std::map<std::int64_t, Json> by_sort;
  for (const auto& row : *goods) {
    auto& list = by_sort[int_of(row, "sort")];
    // The map creates a new category's entry as a null value, which becomes an array before the
    // first push.
    if (list.is_null()) list = Json::array();
    list.push_back({{"id", row["id"]}, {"name", row["name"]}});
  }
  Json result = Json::array();
  for (const auto& sort : *sorts) {
    auto found = by_sort.find(int_of(sort, "id"));
    if (found == by_sort.end()) continue;
    // The list is moved out of the map, so this relies on each category id turning up once in
    // sorts.
    result.push_back({{"id", sort["id"]}, {"name", sort["name"]}, {"list", std::move(found->second)}});
  }
  return Json{{"list", std::move(result)}};
}

}  // namespace orvane
