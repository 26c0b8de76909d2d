/*
 * Edits the site settings through the store's own update and derives purpose-bound secrets from
 * one stored master. Generated values, the kelpay_key and the master, are checked and created
 * inside a single update callback, then saved before they are used. The secrets themselves are
 * computed on each call and not stored.
 */
#include "storage/shop_settings.h"

#include "util/clock.h"
#include "util/digest.h"

#include "util/random_text.h"

namespace orvane {

bool ShopSettings::set_setting(std::string_view key, std::string_view value) {
  return update([&](Json& conf) { conf[std::string(key)] = std::string(value); }, true);
}

bool ShopSettings::merge_settings(const Json& map) {
  if (!map.is_object()) return false;
  return update(
      [&](Json& conf) {
        for (const auto& [key, value] : map.items()) conf[key] = value;
      },
      true);
}

bool ShopSettings::delete_setting(std::string_view key) {
  bool found = false;
  // The callback reports through found because the result of update does not tell a removed key
  // from a missing one.
  bool saved = update(
      [&](Json& conf) {
        auto it = conf.find(std::string(key));
        if (it != conf.end()) {
          conf.erase(it);
          found = true;
        }
      },
      true);
  return found && saved;
}

std::string ShopSettings::ensure_kelpay_key() {
  std::string key;
  update([&](Json& conf) {
    key = json_text(conf.value("kelpay_key", Json()));
    if (key.empty()) {
      key = random_letters(32, 2);
      conf["kelpay_key"] = key;
    }
  });
  // Saved every time: the key must be on disk before anything hands it out.
  save();
  return key;
}

std::string ShopSettings::secret_for(std::string_view purpose) {
  std::string master;
  bool made = false;
  // Test and creation share one callback, so an existing master is never replaced; a new one would
  // change every derived secret.
  update([&](Json& conf) {
    master = json_text(conf.value("secret_master", Json()));
    if (master.empty()) {
      master = random_hex(32);
      conf["secret_master"] = master;
      // Tags of orders begun before this moment were made with the bind key.
      conf["secret_since"] = current_time();
      made = true;
    }
  });
  if (made) save();
  // The purpose is the HMAC message and the master its key, so equal purposes give equal secrets
  // as long as the master stays.
  return hmac_sha256_hex(master, purpose);
}

std::string ShopSettings::secret_for(std::string_view purpose) const {
  // A const object cannot create the master. Until one exists, each call returns a new random
  // text, so a tag made with one call does not match the next.
  const std::string master = text("secret_master");
  // Without a master nothing may verify.
  if (master.empty()) return random_hex(32);
  return hmac_sha256_hex(master, purpose);
}

}  // namespace orvane
