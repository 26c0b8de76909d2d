#pragma once
// The stored status values: what the numbers in the status and type columns
// mean. SQL binds these, never bare numbers.
#include <cstdint>

namespace orvane {

// Order states and types (orders.status, orders.type).
enum OrderStatus : int {
  kAwaitingPayment = 1,
  kPaying = 2,
  kCompleted = 3,
  kFrozen = 4,
  kRefundPending = 5,
  kRefunded = 6,
  kProcessing = 7,
  // Paid API-docking order whose supplier call has not succeeded yet; the
  // docking worker retries it and then completes it (3) or leaves it for
  // manual delivery (7).
  kDelivering = 8,
  // An order whose outside payment ended unpaid (expired, or replaced by a
  // new order): its stock is back, the buyer and channel stay, and a late
  // proof still completes it. The day job deletes it after "closed_order_days".
  kClosed = 9,
  // A docking order whose supplier call is under way: committed before the
  // request leaves, so a stop in the middle never repeats a call that may
  // have reached the supplier (the start moves it to manual delivery).
  kDockingCalling = 10,
};

enum OrderType : int {
  kGoodsOrder = 1,
  kTopUpOrder = 2,
  kResidualCardOrder = 3,
  kGradeOrder = 4,
};

// Delivery types of goods (column goods.type).
enum class GoodsType : int {
  AutoKeys = 1,        // keys taken from the key stock; stock is counted
  FixedContent = 2,    // every buyer receives goods.keys
  ApiDocking = 3,      // goods.api_url is called at delivery
  CrossStock = 4,      // not offered yet
  ManualDelivery = 5,  // delivered by hand by the administrator
};

// The stock shown for goods that do not count stock.
constexpr std::int64_t kUncountedStock = 999;

// Payment channel codes (orders.pay_type). Code-pay channels are
// kCodePayBase + n, Epay channels kEpayBase + n.
enum PayChannel : int {
  kPayBalance = 1,
  kPayXunhupay = 2,
  kPayAlipayF2F = 3,
  kPayFeiyunWeChat = 4,
  kPayFeiyunAlipay = 5,
  kPayFeiyunQQ = 6,
  kCodePayBase = 10000,
  kEpayBase = 20000,
};

// States of a residual card (canka.status).
enum CardState : int {
  kCardOnSale = 1,
  kCardReserved = 2,
  kCardSold = 3,
  kCardDisputed = 4,
  kCardSettled = 5,
  kCardRefunded = 6,
};

// Withdrawal requests (tixian.status).
enum WithdrawalStatus : int {
  kWithdrawalPending = 1,
  kWithdrawalApproved = 2,
  kWithdrawalRejected = 3,
};

}  // namespace orvane
