#pragma once
// Internal to the server: one accepted socket, served until it closes.
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <string>

namespace orvane::web_detail {

struct ServerState;

// Reads the socket's requests one at a time and answers each. False when the
// address already holds per_address connections: the socket is closed unread.
bool serve_connection(boost::asio::ip::tcp::socket&& socket, ServerState& state, std::string peer,
                      std::size_t per_address);

}  // namespace orvane::web_detail
