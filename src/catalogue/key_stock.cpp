/*
 * Keeps the stock number of goods in line with their keys and takes keys out for delivery. The
 * functions work on the caller's Connection, so a write job can combine several of them in one
 * transaction. recount_stock works the number out afresh and adjust_stock shifts it by a delta.
 * take_keys removes key rows but leaves the stock number alone, so its caller has to settle that
 * separately.
 */
#include "catalogue/key_stock.h"


#include "storage/database.h"
#include "storage/statuses.h"
#include "util/clock.h"

namespace orvane {

namespace {

constexpr const char* kShortStock = "库存卡密不足，请联系管理员";
constexpr const char* kTakeFailed = "数据库异常，请联系管理员";


TakenKeys take_failure(const char* message) {
  TakenKeys result;
  result.code = 2000;
  result.message = message;
  return result;
}

}  // namespace

std::string recount_stock(Connection& conn, std::int64_t goods_id) {
  auto goods = conn.first_row("SELECT type FROM goods WHERE id=?", {goods_id});
  if (!goods) return "未找到该商品";
  // The comparison is with a JSON number, so a type read back as text would be refused too.
  if ((*goods)["type"] != static_cast<int>(GoodsType::AutoKeys)) return "非卡密类型商品，无法更新库存";
  // The count and the write see the same keys and orders.
  WriteTransaction transaction(conn);
  if (!transaction.ok()) return conn.last_error();
  const std::int64_t reserved = reserved_stock(conn, goods_id);
  // With 10 keys and 3 reserved the stock becomes 7; with 2 keys and 5 reserved it becomes 0, not
  // -3. ?1 is used twice but bound once.
  if (!conn.execute("UPDATE goods SET stock = MAX((SELECT COUNT(*) FROM keys WHERE goods_id=?1) - ?2, 0) WHERE id=?1",
                    {goods_id, reserved}))
    return conn.last_error();
  return transaction.commit() ? std::string() : conn.last_error();
}

std::int64_t reserved_stock(Connection& conn, std::int64_t goods_id) {
  // A sum over no orders is NULL, and COALESCE makes it 0 so that the read below finds a number.
  auto row = conn.first_row("SELECT COALESCE(SUM(nub), 0) AS n FROM orders WHERE status=? AND type=? AND goods_id=?",
                            {kPaying, kGoodsOrder, goods_id});
  return row ? (*row)["n"].get<std::int64_t>() : 0;
}

StockChange adjust_stock(Connection& conn, std::int64_t goods_id, std::int64_t delta) {
  // RETURNING hands back the new value without a second read. Stock 5 with delta -3 gives 2, stock
  // 2 with delta -3 gives 0, and a NULL stock counts as 0. A change cut off at 0 still returns
  // code 0.
  auto rows = conn.query("UPDATE goods SET stock = MAX(COALESCE(stock, 0) + ?, 0) WHERE id=? RETURNING stock",
                         {delta, goods_id});
  if (!rows) return {2000, "数据库错误", 0};
  if (rows->empty()) return {2000, "未找到商品", 0};
  return {0, "保存成功", (*rows)[0]["stock"].get<std::int64_t>()};
}

TakenKeys take_keys(Connection& conn, std::int64_t goods_id, std::int64_t quantity) {
  // A savepoint of the job's transaction: a failed take undoes exactly what
  // it did.
  WriteTransaction scope(conn);
  if (!scope.ok()) return take_failure(kTakeFailed);
  // Instances sharing a PostgreSQL database pass over the keys another one
  // is taking instead of waiting to find them gone.
  auto rows = conn.query(conn.kind() == DatabaseKind::Postgres
                             ? "SELECT id, goods_id, keys, time FROM keys WHERE goods_id=? LIMIT ? FOR UPDATE SKIP LOCKED"
                             : "SELECT id, goods_id, keys, time FROM keys WHERE goods_id=? LIMIT ?",
                         {goods_id, quantity < 0 ? 0 : quantity});
  if (!rows) return take_failure(kTakeFailed);
  // Refused before anything is deleted. On PostgreSQL the shortage can also come from keys that
  // another instance has locked.
  if (static_cast<std::int64_t>(rows->size()) < quantity) return take_failure(kShortStock);
  std::int64_t taken = 0;
  for (const auto& key : *rows) {
    if (!conn.execute("DELETE FROM keys WHERE id=?", {key["id"]})) break;
    // Adds the rows really deleted, so a key that vanished since the select leaves the total short
    // and the take fails. A negative quantity fails here as well, since 0 taken is not equal to
    // it; quantity 0 succeeds with no keys.
    taken += conn.changes();
  }
  if (taken != quantity) return take_failure(kTakeFailed);
  // The keys are handed over only once their removal has been committed to the scope.
  if (!scope.commit()) return take_failure(kTakeFailed);
  TakenKeys result;
  result.ok = true;
  result.keys = std::move(*rows);
  return result;
}

bool write_delivery_record(Connection& conn, const Json& keys, std::int64_t user_id, const std::string& user_name,
                           const std::string& user_info, std::int64_t goods_id, const std::string& goods_name,
                           const std::string& order_id) {
  // Anything but an array is recorded as an empty one. The replace handler swaps invalid UTF-8 for
  // a replacement character, where the default would throw and lose the record.
  const std::string keys_text =
      (keys.is_array() ? keys : Json::array()).dump(-1, ' ', false, Json::error_handler_t::replace);
  return conn.execute(
      "INSERT INTO keys_order (keys, user_id, user_name, user_info, goods_id, goods_name, order_id, time) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {keys_text, user_id, user_name, user_info, goods_id, goods_name, order_id, current_time()});
}

}  // namespace orvane
