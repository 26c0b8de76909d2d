#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "storage/list_query.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class DeliveryMailer;

// The administrator's order list filter. An order number (part of one)
// searches alone; otherwise every given filter applies.
struct OrderFilter {
  std::string order_number;
  std::int64_t type = 0;    // 0: any
  std::string goods_name;   // part of the name
  std::optional<std::int64_t> goods_id;
  std::optional<std::int64_t> time_max;
  std::optional<std::int64_t> time_min;
  std::int64_t status = 0;  // 0: any
};

// What the administrator may change on an order.
struct OrderChange {
  std::int64_t id = 0;
  std::int64_t status = 0;
  std::int64_t nub = 0;
  std::int64_t money = 0;
  std::string info;
  std::string remarks;
};

// The administrator's view of orders: lists, edits and the manual-delivery
// work list.
class OrderAdmin {
 public:
  // mailer, when given, mails the buyer of an order delivered by hand.
  explicit OrderAdmin(Database& db, const DeliveryMailer* mailer = nullptr) : db_(db), mailer_(mailer) {}

  // One page of orders, newest first (the PagedList).
  Result<Json> list(const OrderFilter& filter, const Page& page);
  Result<Done> update(const OrderChange& change);
  // Manual delivery: the order's state and its delivery text.
  Result<Done> edit(std::int64_t id, std::int64_t status, const std::string& data);
  // Orders of manual (and failed docking) goods waiting for a hand, with the
  // buyer's fields as columns; status 0 lists both waiting and done ones.
  Result<Json> manual_list(std::int64_t goods_id, std::int64_t status, const Page& page);

 private:
  void add_buyer_names(Json& rows);

  Database& db_;
  const DeliveryMailer* mailer_;
};

// The manual-delivery work list shape: buyer fields of api_parameter become
// columns and members of each row.
Json noauto_columns(const Json& first_row);
Json noauto_row(Json row);

}  // namespace orvane
