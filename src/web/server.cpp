// The HTTP/1.1 server: one io_context on the kit's worker threads, one
// Connection per socket. A connection reads one request at a time (header
// first, so the body limit can depend on the content type), answers it from
// web_root or the route table, writes the reply and waits for the next one.
#include "web/server.h"


#include <atomic>
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "storage/random_text.h"
#include "web/kit_session.h"
#include "web/multipart.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"
#include "web/server_static.h"
#include "web/templates.h"

namespace orvane {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using web_detail::StaticFiles;
using web_detail::StaticReply;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kMaxParts = 256;
constexpr std::uint64_t kMaxDrainBytes = 4ull * 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr auto kSessionSweep = std::chrono::minutes(1);
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// ---------------------------------------------------------------------------
// Small text helpers (kept here so the server depends on nothing outside web/)
// ---------------------------------------------------------------------------
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

bool icontains(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (iequals(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += (plus_as_space && c == '+') ? ' ' : c;
  }
  return out;
}

void parse_urlencoded(std::string_view text, Json& params) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) amp = text.size();
    const std::string_view pair = text.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string key = percent_decode(pair.substr(0, eq), true);
    if (key.empty()) continue;
    params[std::move(key)] = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
  }
}

std::string cookie_value(std::string_view header, std::string_view name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t semicolon = header.find(';', pos);
    if (semicolon == std::string_view::npos) semicolon = header.size();
    const std::string_view item = trim(header.substr(pos, semicolon - pos));
    pos = semicolon + 1;
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos && trim(item.substr(0, eq)) == name) {
      std::string_view value = trim(item.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return {};
}

bool safe_header_value(std::string_view value) {
  return value.find_first_of("\r\n") == std::string_view::npos && value.find('\0') == std::string_view::npos;
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string extension_of(std::string_view path) {
  std::string ext = utf8_path(path).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (char& c : ext) c = lower_ascii(c);
  return ext;
}

// ---------------------------------------------------------------------------
// A body that streams a byte range of an open file in 64 KiB reads.
// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// State shared by every connection of one server.
// ---------------------------------------------------------------------------
struct ServerState {
  ServerState(ServerOptions opts, const RouteTable& route_table, const TemplateStore& template_store)
      : options(std::move(opts)), routes(route_table), templates(template_store),
        sessions(options.session_minutes), static_files(options) {}

  ServerOptions options;
  const RouteTable& routes;
  const TemplateStore& templates;
  KitSessionStore sessions;
  StaticFiles static_files;
  std::atomic<bool> stopping{false};
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket&& socket, ServerState& state) : stream_(std::move(socket)), state_(state) {
    beast::error_code ec;
    const auto endpoint = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      auto address = endpoint.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
      }
      client_address_ = address.to_string();
    }
  }

  ~Connection() { remove_temp_files(); }

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->start_read(); });
  }

 private:
  using Clock = std::chrono::steady_clock;

  std::chrono::milliseconds read_timeout() const {
    return std::chrono::milliseconds(state_.options.read_timeout_ms > 0 ? state_.options.read_timeout_ms : 30000);
  }
  std::chrono::milliseconds write_timeout() const {
    return std::max(read_timeout(), std::chrono::milliseconds(5000));
  }
  std::chrono::milliseconds idle_timeout() const {
    return std::chrono::milliseconds(1000LL * std::max(state_.options.keep_alive_seconds, 0));
  }

  // ---- reading ------------------------------------------------------------
  void start_read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(std::max(state_.options.body_limit, state_.options.upload_limit));
    stream_.expires_after(first_request_ ? read_timeout() : idle_timeout());
    read_header();
  }

  void read_header() {
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->on_header_part(ec);
                          });
  }

  void on_header_part(beast::error_code ec) {
    if (ec) return on_read_error(ec);
    if (!parser_->is_header_done()) {
      stream_.expires_after(read_timeout());
      return read_header();
    }
    on_header();
  }

  void on_header() {
    const auto& request = parser_->get();
    const bool multipart = icontains(request[http::field::content_type], "multipart/");
    const std::uint64_t limit = multipart ? state_.options.upload_limit : state_.options.body_limit;
    if (const auto length = parser_->content_length(); length && *length > limit) {
      return send_error(http::status::payload_too_large, request.version());
    }
    parser_->body_limit(limit);
    parser_->eager(true);
    if (!parser_->is_done() && iequals(request[http::field::expect], "100-continue")) {
      stream_.expires_after(write_timeout());
      net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->close();
                         self->read_body();
                       });
      return;
    }
    read_body();
  }

  void read_body() {
    if (parser_->is_done()) return on_request();
    stream_.expires_after(read_timeout());
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->on_read_error(ec);
                            self->read_body();
                          });
  }

  void on_read_error(beast::error_code ec) {
    const unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    if (ec == http::error::body_limit) return send_error(http::status::payload_too_large, version);
    if (ec == http::error::header_limit) {
      return send_error(http::status::request_header_fields_too_large, version);
    }
    if (ec == http::error::end_of_stream || ec == beast::error::timeout) return close();
    if (&ec.category() == &http::make_error_code(http::error::bad_method).category()) {
      return send_error(http::status::bad_request, version);
    }
    close();
  }

  // ---- answering ------------------------------------------------------------
  void on_request() {
    auto& request = parser_->get();
    try {
      handle(request);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "orvane web: %s\n", error.what());
      send_error(http::status::internal_server_error, request.version());
    }
  }

  void handle(http::request<http::string_body>& request) {
    const bool head = request.method() == http::verb::head;
    const std::string_view target = request.target();
    const size_t question = target.find('?');
    std::string path = percent_decode(target.substr(0, question), false);
    if (path.find('\0') != std::string::npos || path.empty() || path[0] != '/') {
      return send_error(http::status::bad_request, request.version());
    }

    if (head || request.method() == http::verb::get) {
      web_detail::StaticConditions conditions{request[http::field::if_none_match],
                                              request[http::field::if_modified_since], request[http::field::range],
                                              request[http::field::if_range],
                                              request[http::field::accept_encoding]};
      StaticReply reply;
      switch (state_.static_files.serve(path, conditions, reply)) {
        case StaticFiles::Outcome::Served:
          return send_static(request, reply, head);
        case StaticFiles::Outcome::Refused:
          return send_not_found(request, head);
        case StaticFiles::Outcome::NotStatic:
          break;
      }
    }

    Request call;
    call.method = std::string(request.method_string());
    call.target = std::string(target);
    call.path = std::move(path);
    call.client_address = client_address_;
    for (const auto& field : request) {
      const std::string_view name = field.name_string();
      const std::string_view value = field.value();
      auto [it, inserted] = call.headers.emplace(std::string(name), std::string(value));
      if (!inserted) {
        it->second += iequals(name, "Cookie") ? "; " : ", ";
        it->second += value;
      }
    }
    if (question != std::string_view::npos) parse_urlencoded(target.substr(question + 1), call.params);
    if (!read_body_params(request, call)) return send_error(http::status::bad_request, request.version());

    call.sessions = &state_.sessions;
    if (auto it = call.headers.find(std::string_view("Cookie")); it != call.headers.end()) {
      std::string id = cookie_value(it->second, state_.options.session_name);
      if (!id.empty() && state_.sessions.exists(id)) call.session_id = std::move(id);
    }

    Response response;
    response.templates = &state_.templates;
    if (!state_.routes.dispatch(call, response)) return send_not_found(request, head);
    send_route_reply(request, call, response, head);
  }

  // Body parameters override query parameters; multipart files go to temp_dir.
  bool read_body_params(http::request<http::string_body>& request, Request& call) {
    std::string& body = request.body();
    if (body.empty()) return true;
    const std::string_view content_type = request[http::field::content_type];
    if (icontains(content_type, "multipart/")) {
      const std::string boundary = multipart_boundary(content_type);
      std::vector<MultipartPart> parts;
      if (boundary.empty() || !parse_multipart(body, boundary, parts, kMaxParts)) return false;
      for (const auto& part : parts) {
        if (!part.is_file) {
          if (!part.name.empty()) call.params[part.name] = std::string(part.data);
          continue;
        }
        if (part.file_name.empty() && part.data.empty()) continue;  // an empty file input
        UploadedFile file;
        file.field = part.name;
        file.file_name = part.file_name;
        file.content_type = part.content_type;
        file.size = part.data.size();
        file.temp_path = write_temp_file(part.data);
        if (file.temp_path.empty()) throw std::runtime_error("cannot write an uploaded file to temp_dir");
        call.files.push_back(std::move(file));
      }
      return true;
    }
    if (icontains(content_type, "application/x-www-form-urlencoded") && trim(body).substr(0, 1) != "{") {
      parse_urlencoded(body, call.params);
    } else if (icontains(content_type, "json") || trim(body).substr(0, 1) == "{") {
      Json parsed = Json::parse(body, nullptr, false);
      if (parsed.is_object()) {
        for (auto& [key, value] : parsed.items()) call.params[key] = std::move(value);
      }
    }
    call.body = std::move(body);
    return true;
  }

  std::string write_temp_file(std::string_view data) {
    std::filesystem::path dir = state_.options.temp_dir;
    if (dir.empty()) dir = std::filesystem::temp_directory_path();
    const std::filesystem::path path = dir / ("upload-" + random_hex(12) + ".tmp");
    const std::string text = path.string();
    temp_files_.push_back(text);  // removed after the reply even when the write fails
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    return out ? text : std::string();
  }

  template <class Message>
  void common_headers(Message& message, unsigned version, bool keep_alive) {
    message.version(version);
    message.set(http::field::server, "Orvane");
    message.set(http::field::date, web_detail::current_http_date());
    message.keep_alive(keep_alive);
  }

  void send_static(const http::request<http::string_body>& request, const StaticReply& reply, bool head) {
    const auto status = static_cast<http::status>(reply.status);
    auto fill = [&](auto& message) {
      common_headers(message, request.version(), request.keep_alive());
      for (const auto& [name, value] : reply.headers) message.set(name, value);
    };
    if (reply.has_file() && !head) {
      http::response<RangeFileBody> message{status, request.version()};
      fill(message);
      beast::error_code ec;
      message.body().file.open(reply.file.string().c_str(), beast::file_mode::scan, ec);
      if (ec) return send_not_found(request, head);
      message.body().offset = reply.offset;
      message.body().length = reply.length;
      message.content_length(reply.length);
      return send(std::move(message));
    }
    if (reply.memory && !head) {
      http::response<SharedBytesBody> message{status, request.version()};
      fill(message);
      message.body() = reply.memory;
      message.content_length(reply.memory->size());
      return send(std::move(message));
    }
    http::response<http::empty_body> message{status, request.version()};
    fill(message);
    if (head && (reply.memory || reply.has_file())) {
      message.content_length(reply.memory ? reply.memory->size() : reply.length);
    } else {
      message.prepare_payload();
    }
    send(std::move(message));
  }

  void send_not_found(const http::request<http::string_body>& request, bool head) {
    auto page = state_.static_files.not_found_body();
    http::response<http::string_body> message{http::status::not_found, request.version()};
    common_headers(message, request.version(), request.keep_alive());
    message.set(http::field::content_type, page ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
    message.body() = page ? *page : std::string("404 Not Found");
    message.prepare_payload();
    if (head) message.body().clear();
    send(std::move(message));
  }

  void send_route_reply(const http::request<http::string_body>& request, const Request& call, Response& response,
                        bool head) {
    const int code = response.status >= 100 && response.status <= 999 ? response.status : 500;
    auto fill = [&](auto& message, std::string_view fallback_type) {
      common_headers(message, request.version(), request.keep_alive());
      bool has_type = false;
      for (const auto& [name, value] : response.headers) {
        if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Connection")) {
          continue;
        }
        if (!safe_header_value(value) || !safe_header_value(name) || name.empty()) continue;
        if (iequals(name, "Content-Type")) has_type = true;
        message.insert(name, value);
      }
      if (!has_type) message.set(http::field::content_type, fallback_type);
      if (call.session_cookie_needed && !call.session_id.empty()) {
        message.insert(http::field::set_cookie,
                       state_.options.session_name + "=" + call.session_id + "; Path=/; HttpOnly");
      }
    };

    if (!response.file_path.empty()) {
      beast::error_code ec;
      RangeFileBody::value_type file;
      file.file.open(response.file_path.c_str(), beast::file_mode::scan, ec);
      if (!ec) file.length = file.file.size(ec);
      if (ec) return send_not_found(request, head);
      const std::string type(web_detail::mime_type(extension_of(response.file_path)));
      if (head) {
        http::response<http::empty_body> message{static_cast<http::status>(code), request.version()};
        fill(message, type);
        message.content_length(file.length);
        return send(std::move(message));
      }
      http::response<RangeFileBody> message{static_cast<http::status>(code), request.version()};
      fill(message, type);
      message.content_length(file.length);
      message.body() = std::move(file);
      return send(std::move(message));
    }

    if (head) {
      http::response<http::empty_body> message{static_cast<http::status>(code), request.version()};
      fill(message, state_.options.default_content_type);
      message.content_length(response.body.size());
      return send(std::move(message));
    }
    http::response<http::string_body> message{static_cast<http::status>(code), request.version()};
    fill(message, state_.options.default_content_type);
    message.body() = std::move(response.body);
    message.prepare_payload();
    send(std::move(message));
  }

  void send_error(http::status status, unsigned version) {
    http::response<http::string_body> message{status, version};
    common_headers(message, version, false);
    message.set(http::field::content_type, "text/plain; charset=utf-8");
    message.body() = std::to_string(static_cast<unsigned>(status)) + " " + std::string(http::obsolete_reason(status));
    message.prepare_payload();
    send(std::move(message), /*linger=*/true);
  }

  // ---- writing --------------------------------------------------------------
  template <class Body>
  struct Pending {
    explicit Pending(http::response<Body>&& m) : message(std::move(m)), serializer(message) {}
    http::response<Body> message;
    http::response_serializer<Body> serializer;
  };

  template <class Body>
  void send(http::response<Body>&& message, bool linger = false) {
    if (state_.stopping.load(std::memory_order_relaxed)) message.keep_alive(false);
    keep_alive_ = !linger && message.keep_alive();
    linger_ = linger;
    write_next(std::make_shared<Pending<Body>>(std::move(message)));
  }

  template <class Body>
  void write_next(std::shared_ptr<Pending<Body>> pending) {
    stream_.expires_after(write_timeout());
    http::async_write_some(stream_, pending->serializer,
                           [self = shared_from_this(), pending](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             if (!pending->serializer.is_done()) return self->write_next(pending);
                             self->on_written();
                           });
  }

  void on_written() {
    remove_temp_files();
    if (linger_) return linger_close();
    if (!keep_alive_) return close();
    first_request_ = false;
    start_read();
  }

  // After an early reply the client may still be sending: stop writing, read
  // and discard for a moment so the reply is not lost to a connection reset.
  void linger_close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    drain_buffer_.resize(16 * 1024);
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(drain_buffer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                              self->drained_ += bytes;
                              if (ec || self->drained_ > kMaxDrainBytes) return self->close();
                              self->drain();
                            });
  }

  void close() {
    remove_temp_files();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  void remove_temp_files() {
    for (const auto& path : temp_files_) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
    temp_files_.clear();
  }

  beast::tcp_stream stream_;
  ServerState& state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string client_address_;
  std::vector<std::string> temp_files_;
  std::vector<char> drain_buffer_;
  std::uint64_t drained_ = 0;
  bool first_request_ = true;
  bool keep_alive_ = false;
  bool linger_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// WebServer
// ---------------------------------------------------------------------------
struct WebServer::Impl {
  Impl(ServerOptions options, const RouteTable& routes, const TemplateStore& templates)
      : state(std::move(options), routes, templates),
        ioc(std::max(1, state.options.threads)),
        acceptor(ioc),
        accept_retry(ioc),
        sweep_timer(ioc) {}

  void accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly instead of spinning.
        accept_retry.expires_after(std::chrono::milliseconds(50));
        accept_retry.async_wait([this](beast::error_code wait_error) {
          if (!wait_error) accept();
        });
        return;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Connection>(std::move(socket), state)->run();
      accept();
    });
  }

  void sweep_sessions() {
    sweep_timer.expires_after(kSessionSweep);
    sweep_timer.async_wait([this](beast::error_code ec) {
      if (ec) return;
      state.sessions.purge_expired();
      sweep_sessions();
    });
  }

  ServerState state;  // declared first: destroyed after the io_context and its connections
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer accept_retry;
  net::steady_timer sweep_timer;
  std::vector<std::thread> threads;
  std::atomic<bool> running{false};
  std::uint16_t bound_port = 0;
  std::mutex control_mutex;
};

WebServer::WebServer(ServerOptions options, const RouteTable& routes, const TemplateStore& templates)
    : impl_(std::make_unique<Impl>(std::move(options), routes, templates)) {}

WebServer::~WebServer() { stop(); }

bool WebServer::start() {
  std::lock_guard lock(impl_->control_mutex);
  if (impl_->running) return true;
  const ServerOptions& options = impl_->state.options;
  beast::error_code ec;
  std::string address = options.address;
  if (address.empty() || address == "*") address = "0.0.0.0";
  const auto ip = net::ip::make_address(address, ec);
  if (ec) return false;
  const tcp::endpoint endpoint{ip, options.port};

  if (impl_->ioc.stopped()) impl_->ioc.restart();
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return false;
  }
  impl_->bound_port = acceptor.local_endpoint(ec).port();
  if (!options.temp_dir.empty()) {
    std::error_code fs_error;
    std::filesystem::create_directories(options.temp_dir, fs_error);
  }
  impl_->state.sessions.set_lifetime_minutes(options.session_minutes);
  impl_->state.stopping = false;
  impl_->accept();
  impl_->sweep_sessions();

  const int count = std::max(1, options.threads);
  for (int i = 0; i < count; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] {
      while (true) {
        try {
          impl->ioc.run();
          return;
        } catch (const std::exception& error) {
          std::fprintf(stderr, "orvane web: %s\n", error.what());
        }
      }
    });
  }
  impl_->running = true;
  return true;
}

void WebServer::stop() {
  std::lock_guard lock(impl_->control_mutex);
  if (!impl_->running.exchange(false)) return;
  impl_->state.stopping = true;
  impl_->ioc.stop();
  for (auto& thread : impl_->threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // stop() called from a handler: that thread ends on its own
    } else if (thread.joinable()) {
      thread.join();
    }
  }
  impl_->threads.clear();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->accept_retry.cancel();
  impl_->sweep_timer.cancel();
}

bool WebServer::running() const { return impl_->running; }

std::uint16_t WebServer::port() const { return impl_->bound_port; }

KitSessionStore& WebServer::sessions() { return impl_->state.sessions; }

}  // namespace orvane
