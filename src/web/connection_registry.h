#pragma once
// Internal to the server: the open connections, for the caps on them.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvane::web_detail {

// What the registry may ask of a connection it holds.
class RegisteredConnection {
 public:
  virtual ~RegisteredConnection() = default;
  // Closes the connection to make room, unless a whole header arrived meanwhile.
  virtual void evict() = 0;
};

// Per client address, and in all. Past the overall cap the connection that
// has waited longest without a request in progress (idle keep-alive, or no
// whole header yet) makes room, and with none such the newcomer is turned away.
class ConnectionRegistry {
 public:
  // False when the address already holds per_address connections.
  bool add(const std::shared_ptr<RegisteredConnection>& connection, const std::string& address,
           std::size_t per_address);
  void remove(const RegisteredConnection* connection);
  // Evictable: waiting for a request, or for the rest of a header.
  void set_idle(const RegisteredConnection* connection, bool idle);
  bool make_room(std::size_t cap);  // false: full and nothing idle to close

 private:
  struct Entry {
    std::weak_ptr<RegisteredConnection> connection;
    std::string address;
    bool counted = false;  // counts for its address
    std::optional<std::chrono::steady_clock::time_point> idle_since;
  };

  void erase_locked(const RegisteredConnection* connection);

  std::mutex mutex_;
  std::unordered_map<const RegisteredConnection*, Entry> entries_;
  std::unordered_map<std::string, std::size_t> per_address_;
};

}  // namespace orvane::web_detail
