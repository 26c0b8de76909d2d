/*
 * Finds the sub-site a request names and checks labels a sub-site wants to take. sub_site_label
 * only extracts: "admin.example.com" gives "admin", and whether that is valid or reserved is left
 * to the other two functions.
 */
#include "users/sub_site_label.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "util/strings.h"

namespace orvane {
namespace {

constexpr std::array<std::string_view, 8> kReserved = {"www", "admin", "api", "mail", "ftp", "static", "file", "shop"};

// The host part of "scheme://host:port/path" or "host:port".
std::string_view host_of(std::string_view address) {
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) address = address.substr(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  return address.substr(0, address.find(':'));
}

bool ipv4_address(std::string_view host) {
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return dots == 3;
}

}  // namespace

std::string sub_site_label(std::string_view domain_header, std::string_view host_header) {
  std::string_view host;
  // Without "://" the domain header is ignored and the Host header decides.
  if (domain_header.find("://") != std::string_view::npos) host = host_of(domain_header);
  if (host.empty() || host.find('.') == 0) host = host_of(host_header);
  const auto dot = host.find('.');
  if (dot == std::string_view::npos || dot == 0 || ipv4_address(host)) return {};
  std::string label = to_lower(host.substr(0, dot));
  return label == "www" ? std::string() : label;
}

bool valid_sub_site_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  bool letter = false;
  for (char c : label) {
    // isalpha and isdigit need a non-negative value, which a plain char above 127 may not be.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte)) letter = true;
    else if (!std::isdigit(byte) && c != '-') return false;
  }
  // "1a" passes, while "123" and "1-2" do not.
  return letter;
}

bool reserved_sub_site_label(std::string_view label) {
  const std::string lower = to_lower(label);
  return std::find(kReserved.begin(), kReserved.end(), lower) != kReserved.end();
}

}  // namespace orvane
