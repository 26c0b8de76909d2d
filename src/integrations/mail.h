#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "integrations/mail_sender.h"

namespace orvane {

struct MailResult {
  bool ok = false;
  std::string error;  // the mail client's error text; empty on success
};

// How the mail server is reached: TLS from the first byte for "ssl" (and,
// with no choice made, on port 465), STARTTLS otherwise. A server off this
// machine must give TLS, so the account's password never crosses the network
// in the clear: "none" only lets one on the loopback answer without it, and
// "starttls" demands it there too. Certificates are always verified. A port
// of 0 is the choice's usual one.
struct SmtpTransport {
  std::string url;
  bool require_tls = true;
};
SmtpTransport smtp_transport(std::string_view host, std::int64_t port, std::string_view security = {});
// 465 for "ssl", 587 for "starttls", 25 otherwise.
std::int64_t default_smtp_port(std::string_view security);

// Sends one HTML mail through the account (the WebConf mail_* settings) to
// server:port as smtp_transport says, with AUTH LOGIN/PLAIN when an account
// password is set. Sender is the account address with from_name (the site
// title) as its display name; to_name is the receiver's display name.
MailResult send_mail(const MailSettings& account, const std::string& from_name, const std::string& to,
                     const std::string& subject, const std::string& html, const std::string& to_name = {});

// The RFC 5322 message send_mail transmits (exposed for tests).
std::string compose_mail(const std::string& from, const std::string& from_name, const std::string& to,
                         const std::string& to_name, const std::string& subject, const std::string& html);

}  // namespace orvane
