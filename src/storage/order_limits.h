#pragma once
#include <cstdint>

namespace orvane {

// Unpaid orders (state 1 or 2) of every type — goods, grades, top-ups — one
// user may hold when ordering again.
constexpr std::int64_t kMaxUnpaidOrders = 6;
// Counts them; binds the user id, then the two states (1, 2).
constexpr const char* kUnpaidOrdersOfUserSql =
    "SELECT count(*) AS n FROM orders WHERE user_id=? AND status IN (?,?)";

}  // namespace orvane
