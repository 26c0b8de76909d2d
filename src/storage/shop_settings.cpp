#include "storage/shop_settings.h"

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

}  // namespace orvane
