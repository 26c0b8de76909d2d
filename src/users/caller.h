#pragma once
#include <cstdint>
#include <string>

namespace orvane {

// Who asks: the identity the request carried (token, kit session or API
// key), as the services see it.
struct Caller {
  static constexpr std::int64_t kAdministratorId = 1;

  std::int64_t user_id = 0;   // 0 for a visitor
  std::string address;        // client address
  std::string site;           // the site address the request used ("http://host")

  bool logged_in() const { return user_id > 0; }
  bool administrator() const { return user_id == kAdministratorId; }
};

}  // namespace orvane
