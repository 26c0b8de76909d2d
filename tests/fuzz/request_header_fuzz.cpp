// Request line and headers: the server's header parser settings, then the
// path, query and cookie decoding a request goes through.
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "util/escaping.h"
#include "web/request_parsing.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(orvane::kRequestHeaderLimit);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::beast::error_code ec;
  // Fed in two pieces, as a socket may deliver it.
  const std::size_t first = size / 2;
  std::size_t used = 0;
  if (first > 0) used = parser.put(boost::asio::const_buffer(data, first), ec);
  if (ec == http::error::need_more) ec = {};
  if (!ec && !parser.is_header_done() && used < size) {
    const std::size_t rest = size - used;
    used += parser.put(boost::asio::const_buffer(data + used, rest), ec);
  }
  if (ec || !parser.is_header_done()) return 0;

  const auto& request = parser.get();
  const std::string_view target = request.target();
  const std::size_t question = target.find('?');
  orvane::url_decode(target.substr(0, question), false);
  orvane::Json params = orvane::Json::object();
  orvane::ParamSink sink(params, 1000);
  if (question != std::string_view::npos) orvane::parse_urlencoded(target.substr(question + 1), sink);
  for (const auto& field : request) {
    if (field.name() == http::field::cookie) orvane::cookie_value(field.value(), "JSTEESESSID");
  }
  return 0;
}
