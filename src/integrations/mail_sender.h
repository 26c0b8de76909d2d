#pragma once
#include <cstdint>
#include <mutex>
#include <string>

namespace orvane {

struct MailSettings {
  std::string server;    // mail_smtp
  std::int64_t port = 0;  // mail_port
  std::string account;   // mail_id
  std::string password;  // mail_password
  std::string security;  // mail_secure: "ssl", "starttls" or "none"; empty: by the port
};

// The outgoing mail account; configured at start and after settings changes.
class MailSender {
 public:
  void configure(MailSettings settings);
  MailSettings settings() const;
  bool configured() const;

 private:
  mutable std::mutex mutex_;
  MailSettings settings_;
};

class JsonStore;
// The account from the site settings mail_smtp/mail_port/mail_id/mail_password/mail_secure.
MailSettings mail_settings_from(const JsonStore& settings);

}  // namespace orvane
