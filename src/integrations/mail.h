#pragma once
#include <string>
#include <string_view>

namespace orvane {

struct MailResult {
  bool ok = false;
  std::string error;  // the mail client's error text; empty on success
};

// Sends one HTML mail through the account of mail_sender().settings() (the
// WebConf mail_* settings): plain SMTP to server:port, with AUTH LOGIN/PLAIN
// when an account password is set (secure transport off, as the shop's mail
// settings say). Sender is the account address with the site title as its
// display name; to_name is the receiver's display name.
MailResult send_mail(const std::string& to, const std::string& subject, const std::string& html,
                     const std::string& to_name = {});

// The RFC 5322 message send_mail transmits (exposed for tests).
std::string compose_mail(const std::string& from, const std::string& from_name, const std::string& to,
                         const std::string& to_name, const std::string& subject, const std::string& html);

}  // namespace orvane
