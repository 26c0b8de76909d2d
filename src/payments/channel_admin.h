#pragma once
// The administration of the payment channels: code-pay apps (pay_app), Epay
// sites (pay_e_app), the gateway settings (PayConf) and the list of channels
// the front end may offer a buyer.
#include <cstdint>
#include <string>

#include "users/caller.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class JsonStore;
class PhoneHeartbeat;

// Addresses of the pictures shown when a channel has none of its own.
constexpr const char* kDefaultQrImage = "/image/pay/qrcode.png";
constexpr const char* kWalletIcon = "/image/pay/balance.png";
constexpr const char* kRefillCardIcon = "/image/pay/refill-card.png";

enum class ChannelTable { CodePay, Epay };

class PaymentChannelAdmin {
 public:
  PaymentChannelAdmin(Database& db, JsonStore& pay_conf, const PhoneHeartbeat& phone);

  // Adds a channel, or edits it when the form carries a stored id. An Epay
  // address is stored without its trailing "/".
  Result<Done> save(ChannelTable table, const Json& form);
  Result<Done> remove(ChannelTable table, std::int64_t id);
  Result<Done> switch_open(ChannelTable table, std::int64_t id, bool open);

  // Every code-pay app; an app without a collection QR shows the default one.
  Result<Json> code_pay_apps();
  // Every Epay site; the merchant key only for the administrator.
  Result<Json> epay_sites(bool with_keys);

  // What the caller may pay for an order of order_type with:
  // {"list": [{"name","images","type"}]}.
  // Names and pictures only, never a setting that signs or logs in.
  Result<Json> offered(const Caller& caller, std::int64_t order_type);

  // Merges the given keys into PayConf and saves it.
  Result<Done> save_settings(const Json& values);
  // The whole of PayConf, secrets included (administrator routes only), with
  // the feiyun notification address of site.
  Json settings(const std::string& site);

 private:
  Database& db_;
  JsonStore& pay_conf_;
  const PhoneHeartbeat& phone_;
};

}  // namespace orvane
