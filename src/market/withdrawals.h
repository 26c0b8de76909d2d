#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "storage/list_query.h"
#include "users/caller.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class ShopSettings;

// Where a user wants payouts sent: accounts and payout QR image addresses.
struct PayoutAccounts {
  std::string tixian_wx;
  std::string tixian_ali;
  std::string code_wx;
  std::string code_ali;
};

// Which requests the administrator lists.
struct WithdrawalFilter {
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> status;
  ListOrder order;
  Page page;
};

// Users turn balance into money paid out by hand. A request moves its amount
// from the balance to the frozen balance in one guarded update; handling is
// one conditional update out of "pending", so every amount moves once.
class WithdrawalService {
 public:
  WithdrawalService(Database& db, const ShopSettings& settings) : db_(db), settings_(settings) {}

  Result<Done> set_accounts(const Caller& caller, const PayoutAccounts& accounts);
  Result<Json> accounts(const Caller& caller);
  Result<Done> request(const Caller& caller, std::int64_t money, const std::string& remarks);
  Result<Json> mine(const Caller& caller);
  Result<Json> list(const WithdrawalFilter& filter);
  Result<Json> info(std::int64_t id);
  // allow approves; anything else rejects and returns the full amount.
  Result<Done> handle(std::int64_t id, bool allow, const std::string& remarks);

 private:
  Database& db_;
  const ShopSettings& settings_;
};

// The amount paid out after the fee, truncated towards zero.
std::int64_t payout_after_fee(std::int64_t money, std::int64_t fee_percent);

}  // namespace orvane
