#include "integrations/mail_sender.h"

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

MailSender& mail_sender() {
  static MailSender sender;
  return sender;
}

}  // namespace orvane
