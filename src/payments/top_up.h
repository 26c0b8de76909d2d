#pragma once
#include <cstdint>
#include <string>

#include "users/caller.h"
#include "util/result.h"

namespace orvane {

class Database;
class LoginThrottle;
class PaymentService;
class ShopSettings;
class AmountReservations;

// What a user asks to top up with: a payment channel and an amount, or a
// refill card (channel kRefillCardChannel) and its code.
struct TopUpRequest {
  int channel = 0;
  std::int64_t money = 0;  // cents
  std::string card_code;
};

// The pseudo channel that redeems a refill card instead of paying.
constexpr int kRefillCardChannel = 10;

// Putting money into a user's balance: a top-up order paid through a
// channel, or a refill card redeemed exactly once.
class TopUpService {
 public:
  // card_throttle counts wrong card codes per user and per address, apart
  // from the login throttle.
  TopUpService(Database& db, const ShopSettings& settings, PaymentService& payments, LoginThrottle& card_throttle,
               AmountReservations& pay_amounts)
      : db_(db), settings_(settings), payments_(payments), card_throttle_(card_throttle), pay_amounts_(pay_amounts) {}

  Result<Done> top_up(const Caller& caller, const TopUpRequest& request);

 private:
  Result<Done> pay_top_up_order(const Caller& caller, int channel, std::int64_t money);
  Result<Done> redeem_card(const Caller& caller, const std::string& code);
  // The card's money, or why it could not be redeemed (the reason alone).
  Result<std::int64_t> claim_card(std::int64_t user_id, const std::string& code, bool& code_unknown);

  Database& db_;
  const ShopSettings& settings_;
  PaymentService& payments_;
  LoginThrottle& card_throttle_;
  AmountReservations& pay_amounts_;
};

}  // namespace orvane
