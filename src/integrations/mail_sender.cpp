/*
 * Keeps one set of mail account settings behind a mutex: configure replaces the whole set and
 * settings returns a copy, so a reader on another thread never sees a half-made change.
 */
#include "integrations/mail_sender.h"

#include "storage/json_store.h"

namespace orvane {

void MailSender::configure(MailSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

MailSettings MailSender::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

bool MailSender::configured() const {
  std::lock_guard lock(mutex_);
  return !settings_.server.empty() && !settings_.account.empty();
}

MailSettings mail_settings_from(const JsonStore& conf) {
  return {conf.text("mail_smtp"), conf.integer("mail_port"), conf.text("mail_id"), conf.text("mail_password"),
          conf.text("mail_secure")};
}

}  // namespace orvane
