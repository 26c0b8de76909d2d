/*
 * Sends one HTML mail over SMTP with libcurl and blocks until the server has accepted it or the
 * attempt has failed. send_mail checks the settings and the recipient, smtp_transport picks the
 * URL and decides whether TLS is mandatory, compose_mail builds the whole message in memory, and
 * read_chunk feeds it to curl piece by piece. The calls share no state, and everything curl points
 * to lives in send_mail until the transfer ends.
 */
#include "integrations/mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>

#include "util/base64.h"

namespace orvane {
namespace {

constexpr long kTimeoutSeconds = 30;
constexpr std::int64_t kSmtpPort = 25;
constexpr std::int64_t kImplicitTlsPort = 465;
constexpr std::int64_t kSubmissionPort = 587;

// Strict dotted quad 127.x.x.x; any other spelling counts as remote.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t end = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, end - start);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // One to three digits are certain here, so stoi cannot throw.
    if (std::stoi(std::string(part)) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

bool is_loopback_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "localhost" || lower == "::1" || is_loopback_ipv4(lower);
}

// RFC 2047 encoded word, so Chinese names and subjects survive any relay.
std::string encoded_word(std::string_view text) { return "=?UTF-8?B?" + base64_encode(text) + "?="; }

std::string mailbox(const std::string& name, const std::string& address) {
  return name.empty() ? "<" + address + ">" : encoded_word(name) + " <" + address + ">";
}

std::string rfc2822_date() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char buffer[64];
  // The time is UTC, which makes the fixed +0000 correct. Day and month names follow LC_TIME and
  // are the English ones mail needs in the default "C" locale.
  std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return buffer;
}

// Header lines must not carry line breaks taken from request values.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

struct Upload {
  std::string data;
  std::size_t offset = 0;
};

// Copies the smaller of what is left and what fits: with 100 bytes and room for 64 it returns 64,
// then 36, then 0, which tells curl that the message has ended. offset never passes the size, so
// the subtraction cannot wrap.
size_t read_chunk(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const size_t room = size * count;
  const size_t left = upload->data.size() - upload->offset;
  const size_t n = left < room ? left : room;
  std::memcpy(buffer, upload->data.data() + upload->offset, n);
  upload->offset += n;
  return n;
}

}  // namespace

// Everything else, "none" and an empty value included, gets port 25.
std::int64_t default_smtp_port(std::string_view security) {
  if (security == "ssl") return kImplicitTlsPort;
  if (security == "starttls") return kSubmissionPort;
  return kSmtpPort;
}

SmtpTransport smtp_transport(std::string_view host, std::int64_t port, std::string_view security) {
  if (port <= 0) port = default_smtp_port(security);
  std::string authority(host);
  // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port 25
  // becomes "[::1]:25".
  if (authority.find(':') != std::string::npos && authority.front() != '[') authority = "[" + authority + "]";
  authority += ":" + std::to_string(port);
  const bool chosen = security == "ssl" || security == "starttls" || security == "none";
  // Port 465 implies TLS from the first byte unless the setting names a mode: an empty setting
  // with 465 gives smtps, "none" with 465 stays smtp.
  if (security == "ssl" || (!chosen && port == kImplicitTlsPort)) return {"smtps://" + authority, true};
  // Even "none" keeps TLS mandatory for a remote host, since password and mail would otherwise
  // cross the network in plain text.
  return {"smtp://" + authority, security == "starttls" || !is_loopback_host(host)};
}

std::string compose_mail(const std::string& from, const std::string& from_name, const std::string& to,
                         const std::string& to_name, const std::string& subject, const std::string& html) {
  std::string body = base64_encode(html);
  std::string wrapped;
  // MIME limits base64 lines to 76 characters: 100 characters become lines of 76 and 24.
  for (std::size_t i = 0; i < body.size(); i += 76) wrapped += body.substr(i, 76) + "\r\n";
  return "Date: " + rfc2822_date() + "\r\n" +
         "From: " + mailbox(one_line(from_name), one_line(from)) + "\r\n" +
         "To: " + mailbox(one_line(to_name), one_line(to)) + "\r\n" +
         "Subject: " + encoded_word(one_line(subject)) + "\r\n" +
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n" +
         wrapped;
}

MailResult send_mail(const MailSettings& settings, const std::string& from_name, const std::string& to,
                     const std::string& subject, const std::string& html, const std::string& to_name) {
  if (settings.server.empty() || settings.account.empty()) return {false, "邮件服务器未设置"};
  // The address is put between angle brackets in both the SMTP command and the To header, so a
  // bracket or line break in it would change either one.
  if (to.empty() || to.find_first_of("\r\n<>") != std::string::npos) return {false, "收件地址错误"};

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return {false, "curl_easy_init failed"};
  const SmtpTransport transport = smtp_transport(settings.server, settings.port, settings.security);
  Upload upload{compose_mail(settings.account, from_name, to, to_name, subject, html)};
  const std::string from = "<" + settings.account + ">";
  const std::string rcpt = "<" + to + ">";
  // Not covered by the unique_ptr, so it is freed by hand once the transfer is over; a new early
  // return in between would have to free it too.
  curl_slist* recipients = curl_slist_append(nullptr, rcpt.c_str());
  char error[CURL_ERROR_SIZE] = {0};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, transport.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // CURLUSESSL_ALL fails when the server offers no TLS, whereas CURLUSESSL_TRY carries on in plain
  // text.
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(transport.require_tls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without a password no login is attempted, and the server has to accept the mail
  // unauthenticated.
  if (!settings.password.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, settings.account.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings.password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_chunk);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  // Makes curl send a message from the read callback; without it curl would issue a different SMTP
  // command and transmit no mail.
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Covers the whole call, from name lookup to the server's last reply, not each step.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(recipients);
  if (rc == CURLE_OK) return {true, {}};
  // curl does not fill the buffer for every error; the first byte then stays zero and the general
  // text for the code is used.
  return {false, error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc))};
}

}  // namespace orvane
