#pragma once
#include <string>
#include <string_view>

#include "storage/json_store.h"

namespace orvane {

// The site settings (WebConf.json): the owner's choices every part of the
// shop reads. Changes save the file at once.
class ShopSettings : public JsonStore {
 public:
  ShopSettings() : JsonStore(Json::object()) {}

  bool set_setting(std::string_view key, std::string_view value);
  bool merge_settings(const Json& map);
  bool delete_setting(std::string_view key);
  // The code-pay key: generated (32 alternating letters) and saved when empty.
  std::string ensure_kelpay_key();
  // The secret of one purpose ("order-tag", "order-callback", "api-key",
  // "self-check"), derived from the stored master secret ("secret_master",
  // made at first use): knowing one grants nothing of another.
  std::string secret_for(std::string_view purpose);
  std::string secret_for(std::string_view purpose) const;
};

}  // namespace orvane
