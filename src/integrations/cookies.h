#pragma once
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane {

// "name=value" of every Set-Cookie line of a response (attributes dropped), joined with "; ".
std::string returned_cookies(std::string_view headers);

// The cookies to send next: the returned ones, then the sent ones the
// response did not name; "=deleted" items and repeats are dropped.
std::string merge_cookies(std::string_view sent, std::string_view returned);

// Cookies by host, shared by every download session of the process.
class CookieJar {
 public:
  static CookieJar& shared();

  // Applies the Set-Cookie lines of a response; an empty value or "deleted" removes the cookie.
  void update(const std::string& host, std::string_view headers);
  // "name=value; name=value" for the host.
  std::string cookies(const std::string& host) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::string>> hosts_;
};

}  // namespace orvane
