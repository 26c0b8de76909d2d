#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "storage/list_query.h"
#include "users/caller.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Connection;
class Database;
class ShopSettings;

// What a seller lists or edits.
struct CardListing {
  std::string keys;
  std::string remarks;
  std::int64_t money = 0;      // cents
  std::int64_t money_cut = 0;  // cents per hour
  std::int64_t auto_hide = 0;  // hours on sale
  std::string images[3];
};

// The public search of cards on sale.
struct CardSearch {
  std::string word;
  std::int64_t time_min = 0;  // hours
  std::int64_t time_max = 0;
  Page page;
};

// What the administrator's list of cards filters on.
struct MarketCardFilter {
  std::optional<std::int64_t> status;
  std::optional<std::int64_t> user_id;
  std::string word;  // in the description or the seller's name
  Page page;
};

// The residual-card market: users resell single keys. A card is reserved by
// one conditional update out of "on sale" together with its order, so two
// buyers never hold one card; while a buyer holds it the seller can neither
// edit nor withdraw it.
class CardMarket {
 public:
  CardMarket(Database& db, const ShopSettings& settings) : db_(db), settings_(settings) {}

  Result<Done> sell(const Caller& caller, const CardListing& listing);
  Result<Done> update(const Caller& caller, std::int64_t id, const CardListing& listing);
  Result<Done> withdraw(const Caller& caller, std::int64_t id);
  Result<Json> mine(const Caller& caller);
  Result<Json> find(const CardSearch& search);
  // Every card for the administrator, key text included.
  Result<Json> list(const MarketCardFilter& filter);
  // Reserves the card and makes its order (type 3, one card, 600 s to pay);
  // the order row on success.
  Result<Json> buy(const Caller& caller, std::int64_t id, const std::string& info);

 private:
  Database& db_;
  const ShopSettings& settings_;
};

// An order holds its card this long before it expires.
constexpr std::int64_t kCardOrderLifetime = 600;

// Puts reserved cards back on sale whose order no longer waits for payment
// (expired, closed, deleted or never made): the card given, or every one
// when card_id is 0. Returns how many were released.
std::int64_t release_card_reservations(Connection& conn, std::int64_t card_id = 0);

// A picture of a card: empty, or the link the upload route gave for a
// picture ("/file/…") of a passive image type; never another site's address.
bool acceptable_card_picture(const std::string& link);

}  // namespace orvane
