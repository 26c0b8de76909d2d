#pragma once
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

class ShopSettings;
class MailSender;

// The site settings as the back end edits them and the shop reads them.
// Each change is one locked read-modify-save of the store, so readers never
// see half of a merge.
class SiteSettings {
 public:
  SiteSettings(ShopSettings& settings, MailSender& mail) : settings_(settings), mail_(mail) {}

  // Adds or overwrites every key of map; the mail account is taken again
  // afterwards. Success and failure both carry the whole settings map.
  Result<Done> merge(const Json& map);
  // Removes one key; a missing key counts as a failure. Carries the whole map.
  Result<Done> remove(std::string_view key);
  // The whole map; callers other than the administrator lose the secrets.
  Json read(bool administrator) const;
  Result<Done> set_one(std::string_view key, std::string_view value);
  // {"key","data"}; the secrets are refused to everybody.
  Result<Json> get_one(std::string_view key) const;
  // Sends a short mail to `to` through the saved mail account (blocks for the
  // SMTP exchange); a failure carries what the mail server or client said.
  Result<Done> send_test_mail(const std::string& to) const;

 private:
  ShopSettings& settings_;
  MailSender& mail_;
};

}  // namespace orvane
