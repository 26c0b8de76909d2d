/*
 * Checks how smtp_transport turns a host, a port and an optional encryption choice into a URL and
 * a flag that makes TLS mandatory. Two tables of cases run through it: without a choice the port
 * and the host decide, with one the choice comes first. The default ports are checked by
 * themselves at the end.
 */
#include <gtest/gtest.h>

#include "integrations/mail.h"

namespace orvane {
namespace {

TEST(SmtpTransport, TlsIsRequiredOffThisMachine) {
  struct Case {
    const char* host;
    std::int64_t port;
    const char* url;
    bool require_tls;
  };
  const Case cases[] = {
      {"smtp.example.com", 465, "smtps://smtp.example.com:465", true},
      {"smtp.example.com", 587, "smtp://smtp.example.com:587", true},
      {"smtp.example.com", 25, "smtp://smtp.example.com:25", true},
      {"smtp.example.com", 0, "smtp://smtp.example.com:25", true},
      {"10.0.0.5", 25, "smtp://10.0.0.5:25", true},
      {"127.example.com", 25, "smtp://127.example.com:25", true},
      {"127.0.0.1.example.com", 25, "smtp://127.0.0.1.example.com:25", true},
      {"127.0.0.256", 25, "smtp://127.0.0.256:25", true},
      {"localhost.example.com", 25, "smtp://localhost.example.com:25", true},
      {"2001:db8::1", 25, "smtp://[2001:db8::1]:25", true},
      {"127.0.0.1", 2525, "smtp://127.0.0.1:2525", false},
      {"127.1.2.3", 25, "smtp://127.1.2.3:25", false},
      {"LocalHost", 25, "smtp://LocalHost:25", false},
      {"::1", 2525, "smtp://[::1]:2525", false},
      {"[::1]", 2525, "smtp://[::1]:2525", false},
      {"127.0.0.1", 465, "smtps://127.0.0.1:465", true},
  };
  for (const Case& c : cases) {
    const SmtpTransport transport = smtp_transport(c.host, c.port);
    EXPECT_EQ(transport.url, c.url) << c.host << ":" << c.port;
    EXPECT_EQ(transport.require_tls, c.require_tls) << c.host << ":" << c.port;
  }
}

TEST(SmtpTransport, TheChosenEncryptionDecidesOverThePort) {
  struct Case {
    const char* host;
    std::int64_t port;
    const char* security;
    const char* url;
    bool require_tls;
  };
  const Case cases[] = {
      {"smtp.example.com", 0, "ssl", "smtps://smtp.example.com:465", true},
      {"smtp.example.com", 994, "ssl", "smtps://smtp.example.com:994", true},
      {"smtp.example.com", 0, "starttls", "smtp://smtp.example.com:587", true},
      {"smtp.example.com", 465, "starttls", "smtp://smtp.example.com:465", true},
      {"127.0.0.1", 2525, "starttls", "smtp://127.0.0.1:2525", true},
      // "none" never sends the password in the clear over the network.
      {"smtp.example.com", 0, "none", "smtp://smtp.example.com:25", true},
      {"smtp.example.com", 465, "none", "smtp://smtp.example.com:465", true},
      {"127.0.0.1", 0, "none", "smtp://127.0.0.1:25", false},
  };
  for (const Case& c : cases) {
    const SmtpTransport transport = smtp_transport(c.host, c.port, c.security);
    EXPECT_EQ(transport.url, c.url) << c.host << ":" << c.port << " " << c.security;
    EXPECT_EQ(transport.require_tls, c.require_tls) << c.host << ":" << c.port << " " << c.security;
  }
  // Port 0 in the tables becomes one of these.
  EXPECT_EQ(default_smtp_port("ssl"), 465);
  EXPECT_EQ(default_smtp_port("starttls"), 587);
  EXPECT_EQ(default_smtp_port("none"), 25);
  EXPECT_EQ(default_smtp_port(""), 25);
}

}  // namespace
}  // namespace orvane
