#pragma once
// Internal to the server's connection code: bodies that send cached bytes
// and file ranges without copying them into the message.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane::web_detail {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

// A body that streams a byte range of an open file in 64 KiB reads.
struct RangeFileBody {
  struct value_type {
    beast::file file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& body) : body_(body), remain_(body.length) {}

    void init(beast::error_code& ec) {
      if (body_.offset > 0) {
        body_.file.seek(body_.offset, ec);
      } else {
        ec = {};
      }
    }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      const std::size_t amount = remain_ < kChunk ? static_cast<std::size_t>(remain_) : kChunk;
      if (amount == 0) {
        ec = {};
        return boost::none;
      }
      if (!buffer_) buffer_ = std::make_unique<char[]>(amount);
      const std::size_t got = body_.file.read(buffer_.get(), amount, ec);
      if (ec) return boost::none;
      if (got == 0) {  // the file shrank under us
        ec = net::error::eof;
        return boost::none;
      }
      remain_ -= got;
      return {{net::const_buffer(buffer_.get(), got), remain_ > 0}};
    }

   private:
    value_type& body_;
    std::uint64_t remain_;
    static constexpr std::size_t kChunk = 64 * 1024;
    std::unique_ptr<char[]> buffer_;  // sized by the first read: small for small ranges
  };
};

// A body sharing cached bytes (small files, gzip forms) without copying them.
struct SharedBytesBody {
  using value_type = std::shared_ptr<const std::string>;

  static std::uint64_t size(const value_type& body) { return body ? body->size() : 0; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (done_ || !body_ || body_->empty()) return boost::none;
      done_ = true;
      return {{net::const_buffer(body_->data(), body_->size()), false}};
    }

   private:
    const value_type& body_;
    bool done_ = false;
  };
};

}  // namespace orvane::web_detail
