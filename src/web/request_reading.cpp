/*
 * Works out the limits and the identity that apply while a request is read. ReadTimes turns the
 * configured seconds and rates into timeouts and steady-clock deadlines, where an empty deadline
 * means no limit. The free functions choose a body size limit from the content type and route, and
 * decide whose address counts as the client's. Nothing here does I/O or keeps state beyond a
 * reference to the options, which must outlive ReadTimes.
 */
#include "web/request_reading.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "util/strings.h"
#include "web/route_table.h"

namespace orvane::web_detail {

namespace {

constexpr std::string_view kUploadTag = "upload";

// An address in its canonical text, or empty when the text is none.
std::string canonical_address(std::string_view text) {
  text = trim_blanks(text);
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(text), ec);
  return ec ? std::string() : address.to_string();
}

// The last entry of a comma-separated list: the one the nearest proxy added.
std::string_view last_entry(std::string_view list) {
  const auto comma = list.rfind(',');
  return comma == std::string_view::npos ? list : list.substr(comma + 1);
}

// Forms, JSON and multipart bodies outside upload routes become parameters
// in memory: the form limit. Anything else is small (payment notices are forms).
std::uint64_t memory_body_limit(const ServerOptions& options, std::string_view content_type) {
  const bool params = icontains(content_type, "application/x-www-form-urlencoded") ||
                      icontains(content_type, "json") || icontains(content_type, "multipart/");
  const std::uint64_t limit = params ? options.form_limit : options.raw_body_limit;
  // body_limit caps both choices; an upload uses upload_limit alone and never comes through here.
  return std::min(limit, options.body_limit);
}

}  // namespace

// Zero or a negative setting means 30 seconds, not an unlimited wait.
std::chrono::milliseconds ReadTimes::read_timeout() const {
  return std::chrono::milliseconds(options_.read_timeout_ms > 0 ? options_.read_timeout_ms : 30000);
}

// Follows the read timeout but never drops below 5 seconds.
std::chrono::milliseconds ReadTimes::write_timeout() const {
  return std::max(read_timeout(), std::chrono::milliseconds(5000));
}

std::chrono::milliseconds ReadTimes::idle_timeout() const {
  // The 1000LL factor makes the product 64-bit, so a large setting does not overflow int. Negative
  // settings become 0.
  return std::chrono::milliseconds(1000LL * std::max(options_.keep_alive_seconds, 0));
}

Deadline ReadTimes::header_deadline_from(Clock::time_point start) const {
  if (options_.header_timeout_seconds <= 0) return std::nullopt;
  return start + std::chrono::seconds(options_.header_timeout_seconds);
}

Deadline ReadTimes::body_deadline(Clock::time_point started, std::uint64_t bytes) const {
  const std::uint64_t rate = options_.body_min_rate;
  if (rate == 0) return std::nullopt;
  // Whole seconds and the remainder are converted separately, so bytes is never multiplied by 1000
  // directly, which could overflow. At a rate of 1000, 2500 bytes give 2 * 1000 + 500 * 1000 /
  // 1000 = 2500 ms on top of the grace period.
  return started + std::chrono::seconds(std::max(options_.body_grace_seconds, 0)) +
         std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
}

// With a 30 s read timeout and a deadline 10 s away, the read expires in 10 s. A deadline already
// past is returned as it is, so the read expires at once.
Clock::time_point ReadTimes::read_expiry(Deadline deadline) const {
  auto at = Clock::now() + read_timeout();
  if (deadline && *deadline < at) at = *deadline;
  return at;
}

// An unmatched request has a null route and is therefore not an upload.
bool is_upload(std::string_view content_type, const Route* route) {
  return icontains(content_type, "multipart/") && route != nullptr && route->has_tag(kUploadTag);
}

std::uint64_t body_limit_for(const ServerOptions& options, std::string_view content_type, bool upload) {
  return upload ? options.upload_limit : memory_body_limit(options, content_type);
}

// Compares text exactly, so a configured proxy must be spelled the same way as the peer string.
bool is_trusted_proxy(const ServerOptions& options, const std::string& peer) {
  return std::find(options.trusted_proxies.begin(), options.trusted_proxies.end(), peer) !=
         options.trusted_proxies.end();
}

std::string client_address_of(const ServerOptions& options, const std::string& peer, std::string_view real_ip,
                              std::string_view forwarded_for) {
  // Any client can send these headers, so they count only when the peer is a listed proxy.
  if (!is_trusted_proxy(options, peer)) return peer;
  std::string_view named = real_ip;
  if (named.empty()) named = forwarded_for;
  if (named.empty()) return peer;
  // From the list "a, b, c" only c is considered, because earlier entries may have come from the
  // client itself. If it does not parse as an address, the peer is used.
  const std::string address = canonical_address(last_entry(named));
  return address.empty() ? peer : address;
}

// "/admin" covers "/admin" and "/admin/x" but not "/administrator". The folder must come without a
// trailing slash, since the character after it is tested. That index is in range because the
// prefix matched and the sizes differ.
bool is_under(std::string_view path, std::string_view folder) {
  return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace orvane::web_detail
