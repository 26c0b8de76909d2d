#pragma once
// Internal to the server: the rules for reading a request (no transport
// types): time limits, body limits, the client's address.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/server.h"

namespace orvane {
class Route;
}

namespace orvane::web_detail {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

class ReadTimes {
 public:
  explicit ReadTimes(const ServerOptions& options) : options_(options) {}

  std::chrono::milliseconds read_timeout() const;
  std::chrono::milliseconds write_timeout() const;
  std::chrono::milliseconds idle_timeout() const;
  // The whole header within 请求头超时 of `start`; none when that is off.
  Deadline header_deadline_from(Clock::time_point start) const;
  // After the grace period a body must keep arriving at body_min_rate on
  // average: the deadline grows with the bytes received, never with the
  // length the client declared.
  Deadline body_deadline(Clock::time_point started, std::uint64_t bytes) const;
  // Each read must progress within read_timeout, and never past the deadline.
  Clock::time_point read_expiry(Deadline deadline) const;

 private:
  const ServerOptions& options_;
};

// Routes whose multipart files are streamed to a temporary file.
bool is_upload(std::string_view content_type, const Route* route);
// The body limit a request gets once its header and route are known.
std::uint64_t body_limit_for(const ServerOptions& options, std::string_view content_type, bool upload);

bool is_trusted_proxy(const ServerOptions& options, const std::string& peer);
// Behind a trusted reverse proxy the client is the one the proxy names (its
// real-IP header, else the last X-Forwarded-For entry); anyone else is who
// the socket says.
std::string client_address_of(const ServerOptions& options, const std::string& peer, std::string_view real_ip,
                              std::string_view forwarded_for);

// True when path is folder or lies under it.
bool is_under(std::string_view path, std::string_view folder);

}  // namespace orvane::web_detail
