#pragma once
#include <string>
#include <string_view>

namespace orvane {

// The sub-site label a request names: the first label of the host in the
// "domain" header (after "://"), else of the Host header; lower case, since
// host names ignore letter case. Empty when the request names the main site:
// no label, "www", a host without a dot beneath its first label, or an IPv4
// address.
std::string sub_site_label(std::string_view domain_header, std::string_view host_header);

// True for a label a sub-site may take: a DNS label (1-63 letters, digits
// and inner hyphens) that is not only digits.
bool valid_sub_site_label(std::string_view label);

// The main site's own names, never a sub-site's.
bool reserved_sub_site_label(std::string_view label);

}  // namespace orvane
