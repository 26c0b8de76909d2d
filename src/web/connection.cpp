// One accepted socket. A connection reads one request at a time (header
// first, so the body limit can depend on the route and content type), answers
// it from web_root on the I/O thread or hands it to a worker for the route
// table, writes the reply and waits for the next one. Beast's server templates
// are instantiated here only.
#include "web/connection.h"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/encoding.h"
#include "util/escaping.h"
#include "util/strings.h"
#include "web/reply_headers.h"
#include "web/request.h"
#include "web/request_body.h"
#include "web/request_parsing.h"
#include "web/request_reading.h"
#include "web/response.h"
#include "web/route_call.h"
#include "web/route_table.h"
#include "web/server_bodies.h"
#include "web/server_state.h"

namespace orvane::web_detail {

namespace {

using tcp = net::ip::tcp;

// Upper bound on what drain() throws away after an early reply: 4 MiB, or 4194304 bytes. The test
// there is "greater than", so exactly 4 MiB still passes and the next byte closes the connection.
constexpr std::uint64_t kMaxDrainBytes = 4ull * 1024 * 1024;
// Covers the whole drain, not each read: linger_close() arms it once and drain() does not renew
// it, so a slow sender cannot hold the socket longer.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// Lower-case extension without its dot, for the MIME lookup: "/a/Photo.JPG" gives ".JPG", then
// "JPG", then "jpg". A name without an extension gives an empty string.
std::string extension_of(std::string_view path) {
  std::string ext = utf8_path(path).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (char& c : ext) c = lower_ascii(c);
  return ext;
}

// Keeps itself alive through the shared_ptr that every pending handler captures as self. When the
// last handler finishes without starting another operation, the object is destroyed. Only one
// request is in progress at a time, so the parsers, path_ and the reply buffers belong to that
// request until on_written() starts the next.
class Connection : public RegisteredConnection, public std::enable_shared_from_this<Connection> {
 public:
  // client_address_ is copied from the member peer_address_, since the peer parameter has been
  // moved from by then. This relies on peer_address_ being declared before client_address_.
  Connection(tcp::socket&& socket, ServerState& state, std::string peer)
      : stream_(std::move(socket)), state_(state), times_(state.options), temp_(state.options.temp_dir),
        peer_address_(std::move(peer)), client_address_(peer_address_) {}

  // Over its address's cap: closed before anything is read.
  void turn_away() {
    // The error code is only there to select the overload that does not throw; a failed close is
    // ignored.
    beast::error_code ec;
    stream_.socket().close(ec);
  }

  // Repeats the removal close() makes, and also runs for a connection that was turned away, so the
  // registry is asked to remove connections it no longer holds or never took.
  ~Connection() override { state_.connections.remove(this); }

  // Must be called on an object already owned by a shared_ptr, because shared_from_this() throws
  // otherwise. Dispatching to the stream's executor puts the first read on the same strand as all
  // later handlers.
  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->start_read(); });
  }

  void evict() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      // Tested on the strand, since the state may have moved on after evict() was called. An idle
      // connection has a parser whose header is not done, so it closes. Once on_header() has reset
      // header_parser_ or the header is complete, the request is left to finish.
      if (self->header_parser_ && !self->header_parser_->is_header_done()) self->close();
    });
  }

 private:
  // Each read must progress within read_timeout, and never past the deadline.
  void expire_reading(Deadline deadline) { stream_.expires_at(times_.read_expiry(deadline)); }

  // ---- reading ------------------------------------------------------------
  // The header is read alone; its route and content type then choose how the
  // body is held: in memory up to a small limit, or streamed to a temporary
  // file for routes that take uploads.
  void start_read() {
    // Clears what the last request left behind. Destroying the old parsers ends the life of the
    // request that answer() was given, so this may run only after its reply is written. buffer_ is
    // deliberately not cleared: it can already hold the start of a pipelined next request.
    header_parser_.emplace();
    string_parser_.reset();
    file_parser_.reset();
    upload_request_.reset();
    path_.clear();
    upload_body_.clear();
    refuse_body_ = false;
    version_ = 11;
    header_parser_->header_limit(kRequestHeaderLimit);
    // Declared lengths are judged in on_header, once the route is known.
    header_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (first_request_) {
      // The first header is timed from the accept, so a client that connects and sends nothing
      // uses up the same allowance as one that sends slowly.
      header_deadline_ = times_.header_deadline_from(accepted_);
      expire_reading(header_deadline_);
    } else {
      // Idle between requests; the header clock starts with its first byte.
      header_deadline_.reset();
      // on_header_part() reads this flag to tell the first bytes of a new request from later
      // pieces of the same header.
      waiting_idle_ = true;
      state_.connections.set_idle(this, true);
      stream_.expires_after(times_.idle_timeout());
    }
    read_header();
  }

  void read_header() {
    // Reads one piece at a time rather than the whole header, so on_header_part() can renew the
    // timer and start the header clock between pieces.
    http::async_read_some(stream_, buffer_, *header_parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->on_header_part(ec);
                          });
  }

  void on_header_part(beast::error_code ec) {
    // Errors are handled before the idle flag, so an idle connection that times out or is closed
    // by the client never starts a header clock.
    if (ec) return on_read_error(ec);
    if (waiting_idle_) {
      waiting_idle_ = false;
      header_deadline_ = times_.header_deadline_from(Clock::now());
    }
    if (!header_parser_->is_header_done()) {
      expire_reading(header_deadline_);
      return read_header();
    }
    on_header();
  }

  // The route and its access rule are settled from the header, before a
  // byte of the body is read: a refused caller gets its answer and the
  // connection closes, whatever length it declared.
  void on_header() {
    const auto& header = header_parser_->get();
    version_ = header.version();
    state_.connections.set_idle(this, false);
    // An empty option means no such header is configured; an empty value is then passed instead of
    // looking up a field with an empty name.
    const std::string& real_ip_header = state_.options.real_ip_header;
    client_address_ = client_address_of(state_.options, peer_address_,
                                        real_ip_header.empty() ? std::string_view() : header[real_ip_header],
                                        header["X-Forwarded-For"]);
    const std::string_view target = header.target();
    // Without a '?' find() returns npos and substr() takes the whole target. For "/a%62c?x=1" the
    // query is cut first and the rest decodes to "/abc"; cutting first keeps an escaped question
    // mark (%3F) part of the path.
    path_ = url_decode(target.substr(0, target.find('?')), false);
    // A chunked body counts whatever its size, as its length is not known yet. "Content-Length: 0"
    // and a missing length both count as no body.
    const bool has_body = header_parser_->chunked() || header_parser_->content_length().value_or(0) > 0;
    const Route* route = state_.routes.find(path_);
    if (has_body && route != nullptr) {
      Request call;
      fill_from_header(call, header);
      Response refusal;
      refusal.templates = &state_.templates;
      if (!state_.routes.admits_header(*route, call, refusal)) {
        // send_route_reply() takes a full request, but only a header has been read, so the header
        // is copied into one with an empty body.
        http::request<http::string_body> request{static_cast<const http::request_header<>&>(header)};
        // The unread body would otherwise be parsed as the next request. This makes the reply
        // announce the close, while refuse_body_ makes the write end in linger_close().
        request.keep_alive(false);
        refuse_body_ = true;
        return send_route_reply(request, call, refusal, request.method() == http::verb::head);
      }
    }
    const std::string_view content_type = header[http::field::content_type];
    const bool upload = is_upload(content_type, route);
    const std::uint64_t limit = body_limit_for(state_.options, content_type, upload);
    // Catches only declared lengths. A chunked body has none and is stopped by the parser's own
    // limit set below, which reaches on_read_error() as body_limit and gives the same 413.
    if (const auto length = header_parser_->content_length(); length && *length > limit) {
      return send_error(http::status::payload_too_large, version_);
    }
    // Read into a bool now, because the header is moved out of header_parser_ below and must not
    // be consulted through it afterwards.
    const bool expect_continue = iequals(header[http::field::expect], "100-continue");
    body_started_ = Clock::now();
    body_bytes_ = 0;
    if (upload) {
      // The path comes from temp_, so remove_all() in on_written() or close() deletes the file
      // however the request ends.
      upload_body_ = temp_.new_path();
      beast::error_code ec;
      // Beast lets a parser that has read only a header continue with another body type, so the
      // header is carried over without being parsed again.
      file_parser_.emplace(std::move(*header_parser_));
      file_parser_->get().body().open(upload_body_.c_str(), beast::file_mode::write, ec);
      if (ec) return send_error(http::status::internal_server_error, version_);
    } else {
      string_parser_.emplace(std::move(*header_parser_));
    }
    // From here evict() no longer closes this connection, since it acts only while header_parser_
    // is set.
    header_parser_.reset();
    with_parser([&](auto& parser) {
      // Replaces the unlimited value set in start_read() before any body byte is parsed.
      parser.body_limit(limit);
      // Lets one read go on through several chunks already in the buffer instead of stopping after
      // each parsed element.
      parser.eager(true);
    });
    // The client may be holding its body back until it sees this interim reply, so reading starts
    // only after the write completes. If the parser is already done there is nothing to wait for
    // and no 100 is sent.
    if (!body_done() && expect_continue) {
      stream_.expires_after(times_.write_timeout());
      // The length leaves out the literal's terminating NUL, which must not go onto the wire.
      net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->close();
                         self->read_body();
                       });
      return;
    }
    read_body();
  }

  // What a handler sees of the header: method, target, headers, the client
  // address and the kit session of its cookie.
  template <class Header>
  void fill_from_header(Request& call, const Header& request) {
    // Strings are copied, so the call does not depend on the parser's storage. on_header() uses
    // this for the early access check and route() again for the real call.
    call.method = std::string(request.method_string());
    call.target = std::string(request.target());
    call.path = path_;
    call.client_address = client_address_;
    for (const auto& field : request) add_header(call, field.name_string(), field.value());
    attach_session(call, state_.sessions, state_.options.session_name);
  }

  // Runs visit on whichever body parser is in use; the two have different types, so visit must be
  // a generic lambda. Valid only after on_header() has set one of them, because the else branch
  // dereferences string_parser_ unchecked.
  template <class Visit>
  void with_parser(Visit visit) {
    if (file_parser_) {
      visit(*file_parser_);
    } else {
      visit(*string_parser_);
    }
  }

  bool body_done() {
    bool done = false;
    with_parser([&](auto& parser) { done = parser.is_done(); });
    return done;
  }

  // One step of a loop: each completed read adds its bytes and calls this again until the parser
  // is done. The deadline is worked out anew each time from the start of the body and the bytes
  // received so far.
  void read_body() {
    if (body_done()) return on_request();
    expire_reading(times_.body_deadline(body_started_, body_bytes_));
    with_parser([&](auto& parser) {
      http::async_read_some(stream_, buffer_, parser,
                            [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                              if (ec) return self->on_read_error(ec);
                              self->body_bytes_ += bytes;
                              self->read_body();
                            });
    });
  }

  // Chooses between an answer and a silent close. The order matters: the limits and end_of_stream
  // belong to the same error category as malformed requests, so they must be picked out before the
  // category test turns the rest into 400. Socket errors fall through to close().
  void on_read_error(beast::error_code ec) {
    if (ec == http::error::body_limit) return send_error(http::status::payload_too_large, version_);
    if (ec == http::error::header_limit) {
      return send_error(http::status::request_header_fields_too_large, version_);
    }
    if (ec == http::error::end_of_stream || ec == beast::error::timeout) return close();
    if (&ec.category() == &http::make_error_code(http::error::bad_method).category()) {
      return send_error(http::status::bad_request, version_);
    }
    close();
  }

  // ---- answering ------------------------------------------------------------
  void on_request() {
    if (file_parser_) {
      auto& message = file_parser_->get();
      // Closed before the route runs, because the worker is given only the file's path and opens
      // the body through that.
      message.body().close();
      // Only the header moves over, so handlers get an empty in-memory body and find the data
      // through upload_body_. The result is a member because the worker job refers to it after
      // this function has returned.
      upload_request_.emplace(std::move(message.base()));
      return answer(*upload_request_);
    }
    answer(string_parser_->get());
  }

  void answer(http::request<http::string_body>& request) {
    // Keeps an exception from escaping into the I/O thread's event loop; the client gets a 500 and
    // the connection closes.
    try {
      handle(request);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "orvane web: %s\n", error.what());
      send_error(http::status::internal_server_error, request.version());
    }
  }

  void handle(http::request<http::string_body>& request) {
    const bool head = request.method() == http::verb::head;
    const bool get_or_head = head || request.method() == http::verb::get;
    const std::string_view target = request.target();
    const size_t question = target.find('?');
    // A path without escapes is its own decoded form: what it led to before
    // can be looked up by its raw text.
    const std::string_view raw_path = target.substr(0, question);
    // The quick path can only send a complete HTTP/1.1 200. Other versions, escaped paths, and
    // conditional or range requests need the full lookup below.
    const bool quick = get_or_head && request.version() == 11 && raw_path.find('%') == std::string_view::npos &&
                       unconditional(request);
    bool not_static = false;
    if (quick) {
      QuickStatic known = state_.static_files.quick(raw_path, request[http::field::accept_encoding]);
      if (known.kind == QuickStatic::Kind::Bytes) return send_quick(request, raw_path, known, head);
      // A path remembered as not static skips the file lookup and goes straight to the route
      // table. Otherwise an unanswered quick lookup falls through to serve().
      not_static = known.kind == QuickStatic::Kind::NotStatic;
    }
    std::string path = url_decode(raw_path, false);
    // "/a%00b" decodes to a path with an embedded NUL, which file calls taking C strings would cut
    // to "/a". The first-character test rejects targets such as the "*" of "OPTIONS *".
    if (path.find('\0') != std::string::npos || path.empty() || path[0] != '/') {
      return send_error(http::status::bad_request, request.version());
    }
    path_ = path;

    if (get_or_head && !not_static) {
      web_detail::StaticConditions conditions{request[http::field::if_none_match],
                                              request[http::field::if_modified_since], request[http::field::range],
                                              request[http::field::if_range],
                                              request[http::field::accept_encoding]};
      StaticReply reply;
      // The raw path is handed over only for quick requests, so that a plain lookup can be told
      // apart from one whose answer depended on conditions or escapes.
      switch (state_.static_files.serve(path, conditions, reply, quick ? raw_path : std::string_view())) {
        case StaticFiles::Outcome::Served:
          return send_static(request, reply, head);
        case StaticFiles::Outcome::Refused:
          // Answered like a missing file, and the route table is not tried.
          return send_not_found(request, head);
        case StaticFiles::Outcome::NotStatic:
          break;
      }
    }

    // The request is captured by reference: it lives in string_parser_ or upload_request_, and
    // self keeps both alive. Nothing resets them before the reply has been written.
    auto job = [self = shared_from_this(), &request] { self->answer_route(request); };
    if (!state_.workers.post(std::move(job))) send_busy(request, head);
  }

  // True when no header could call for a partial or "not modified" answer, which send_quick()
  // cannot give as it writes status 200.
  static bool unconditional(const http::request<http::string_body>& request) {
    return request.find(http::field::range) == request.end() &&
           request.find(http::field::if_none_match) == request.end() &&
           request.find(http::field::if_modified_since) == request.end() &&
           request.find(http::field::if_range) == request.end();
  }

  // On a worker: the connection reads nothing until this request's reply is
  // written, so the request and the connection's fields are ours meanwhile.
  void answer_route(http::request<http::string_body>& request) {
    // Same guard as answer(), but on the worker thread, where an exception thrown by a handler
    // would otherwise escape the posted job.
    try {
      route(request);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "orvane web: %s\n", error.what());
      send_error(http::status::internal_server_error, request.version());
    }
  }

  void route(http::request<http::string_body>& request) {
    const bool head = request.method() == http::verb::head;
    Request call;
    fill_from_header(call, request);
    // upload_body_ is empty unless the body was streamed to a file; in that case request.body() is
    // the empty one.
    RouteAnswer answer = run_route(state_, call, request[http::field::content_type], request.body(), upload_body_, temp_);
    switch (answer.kind) {
      case RouteAnswer::Kind::BadRequest:
        return send_error(http::status::bad_request, request.version());
      case RouteAnswer::Kind::ParamRefusal:
        return refuse_params(request, answer.refused, head);
      case RouteAnswer::Kind::NotFound:
        return send_not_found(request, head);
      case RouteAnswer::Kind::Reply:
        break;
    }
    send_route_reply(request, call, answer.response, head);
  }

  void refuse_params(const http::request<http::string_body>& request, ParamStatus status, bool head) {
    // API callers get status 200 with the refusal described in the JSON body; other paths get a
    // plain 400.
    if (!is_api_path()) return send_error(http::status::bad_request, request.version());
    send_api_reply(request, http::status::ok,
                   state_.routes.refusal_body(status == ParamStatus::TooDeep ? KitRefusal::ParamsTooDeep
                                                                              : KitRefusal::TooManyParams), head);
  }

  // ---- writing --------------------------------------------------------------
  template <class Message>
  void common_headers(Message& message, unsigned version, bool keep_alive) {
    // The version has to be set before keep_alive(), because Beast chooses the Connection value by
    // version: persistence is the default in 1.1 but must be stated in 1.0.
    message.version(version);
    message.set(http::field::server, "Orvane");
    message.set(http::field::date, web_detail::current_http_date());
    message.keep_alive(keep_alive);
    message.set("X-Content-Type-Options", "nosniff");
    if (is_under(path_, "/admin")) message.set("X-Frame-Options", "DENY");
  }

  // A remembered file: its own headers were formatted when it was first
  // served, so the reply is two buffers and no Beast message.
  void send_quick(const http::request<http::string_body>& request, std::string_view path, const QuickStatic& known,
                  bool head) {
    // Once the server is stopping, replies ask for a close, so the connection does not go back to
    // waiting for another request.
    const bool keep_alive = request.keep_alive() && !state_.stopping.load(std::memory_order_relaxed);
    begin_reply_head(reply_head_, 200, "OK", keep_alive, is_under(path, "/admin"));
    reply_head_.append(*known.head);
    keep_alive_ = keep_alive && !refuse_body_;
    linger_ = refuse_body_;
    // known.bytes is passed along as the owner, so the data stays valid until the write ends even
    // if the file store drops it meanwhile. A HEAD reply sends the same header with an empty
    // second buffer.
    write_raw(head ? net::const_buffer() : net::buffer(*known.bytes), known.bytes);
  }

  // Writes reply_head_ and then body, which keep holds.
  void write_raw(net::const_buffer body, std::shared_ptr<const void> keep) {
    // The buffers only point at the data. reply_head_ must stay unchanged until the handler runs,
    // which holds because no other reply starts before on_written().
    const std::array<net::const_buffer, 2> buffers{net::buffer(reply_head_), body};
    stream_.expires_after(times_.write_timeout());
    net::async_write(stream_, buffers, [self = shared_from_this(), keep = std::move(keep)](beast::error_code ec,
                                                                                          std::size_t) {
      self->reply_body_ = std::string();  // a large reply is not kept while the connection idles
      if (ec) return self->close();
      self->on_written();
    });
  }

  // A route's reply of HTTP/1.1 with its body in memory: the header is
  // formatted into reply_head_ as Beast would write it, and the body goes out
  // from where the handler left it. False leaves it to the Beast message.
  bool send_route_reply_raw(const http::request<http::string_body>& request, const Request& call,
                            Response& response, bool head, int code) {
    // These refusals come before anything is moved out of response, so send_route_reply() can
    // still use it in full after a false.
    if (request.version() != 11 || !response.file_path.empty()) return false;
    const std::size_t size = response.shared_body ? response.shared_body->size() : response.body.size();
    // Replies with 1xx, 204 and 304 carry no body. If the handler supplied one anyway, the Beast
    // path takes over.
    const bool bodiless = code / 100 == 1 || code == 204 || code == 304;
    if (bodiless && size > 0) return false;
    const bool keep_alive = request.keep_alive() && !state_.stopping.load(std::memory_order_relaxed);
    begin_reply_head(reply_head_, static_cast<unsigned>(code), http::obsolete_reason(static_cast<http::status>(code)),
                     keep_alive, is_under(path_, "/admin"));
    bool has_type = false;
    bool has_retry = false;
    for (const auto& [name, value] : response.headers) {
      if (!passes_route_header(name, value)) continue;
      if (iequals(name, "Content-Type")) has_type = true;
      if (iequals(name, "Retry-After")) has_retry = true;
      add_reply_field(reply_head_, name, value);
    }
    if (!has_type) add_reply_field(reply_head_, "Content-Type", route_content_type());
    if (code == 503 && !has_retry) {
      add_reply_field(reply_head_, "Retry-After", retry_after_value(state_.options.retry_after_seconds));
    }
    if (call.session_cookie_needed && !call.session_id.empty()) {
      add_reply_field(reply_head_, "Set-Cookie", session_cookie(state_.options.session_name, call.session_id));
    }
    const std::uint64_t length = size;
    // Reads as (head || !bodiless) ? &length : nullptr. A GET answered 200 with 5 bytes passes 5,
    // a GET answered 304 passes no length, and a HEAD passes the size its GET would have had.
    end_reply_head(reply_head_, head || !bodiless ? &length : nullptr);
    std::shared_ptr<const void> keep;
    net::const_buffer body;
    // The buffer needs an owner until the write ends: keep for a shared body, the member
    // reply_body_ for the handler's own string.
    if (response.shared_body) {
      body = net::buffer(*response.shared_body);
      keep = std::move(response.shared_body);
    } else {
      // Moved first, and only then wrapped in a buffer: a short string is stored inside the
      // object, so a pointer taken before the move would refer to the old one.
      reply_body_ = std::move(response.body);
      body = net::buffer(reply_body_);
    }
    if (head) body = net::const_buffer();
    const bool linger = refuse_body_;
    // From a worker: the write starts on the connection's strand.
    net::dispatch(stream_.get_executor(), [self = shared_from_this(), body, keep = std::move(keep), keep_alive,
                                           linger]() mutable {
      // Set on the strand, as on_written() reads both there to choose between lingering, closing
      // and the next request.
      self->keep_alive_ = !linger && keep_alive;
      self->linger_ = linger;
      self->write_raw(body, std::move(keep));
    });
    return true;
  }

  void send_static(const http::request<http::string_body>& request, const StaticReply& reply, bool head) {
    const auto status = static_cast<http::status>(reply.status);
    auto fill = [&](auto& message) {
      common_headers(message, request.version(), request.keep_alive());
      // set() replaces, so a header chosen by the static reply wins over a common one of the same
      // name.
      for (const auto& [name, value] : reply.headers) message.set(name, value);
    };
    if (reply.has_file() && !head) {
      http::response<RangeFileBody> message{status, request.version()};
      fill(message);
      beast::error_code ec;
      // The file can have vanished or become unreadable since serve() found it; the half-built
      // message is then dropped for a 404.
      message.body().file.open(reply.file.string().c_str(), beast::file_mode::scan, ec);
      if (ec) return send_not_found(request, head);
      // Offset and length select the part to send: offset 100 with length 50 sends 50 bytes, and
      // Content-Length is 50, not the file's size.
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
    // HEAD must report the length a GET would have sent, which the empty body cannot supply.
    // Replies with neither file nor memory let prepare_payload() decide from the status.
    if (head && (reply.memory || reply.has_file())) {
      message.content_length(reply.memory ? reply.memory->size() : reply.length);
    } else {
      message.prepare_payload();
    }
    send(std::move(message));
  }

  void send_api_reply(const http::request<http::string_body>& request, http::status status, std::string body,
                      bool head) {
    http::response<http::string_body> message{status, request.version()};
    common_headers(message, request.version(), request.keep_alive());
    message.set(http::field::content_type, kJsonType);
    message.body() = std::move(body);
    // Must come before the clear: it takes Content-Length from the full body, and HEAD then sends
    // that length without the bytes. send_busy() and send_not_found() keep the same order.
    message.prepare_payload();
    if (head) message.body().clear();
    send(std::move(message));
  }

  // Sent from the I/O thread when the worker pool does not accept the job, so no handler has run
  // and the client can retry after the stated delay.
  void send_busy(const http::request<http::string_body>& request, bool head) {
    const auto status = http::status::service_unavailable;
    http::response<http::string_body> message{status, request.version()};
    common_headers(message, request.version(), request.keep_alive());
    message.set(http::field::retry_after, retry_after_value(state_.options.retry_after_seconds));
    if (is_api_path()) {
      message.set(http::field::content_type, kJsonType);
      message.body() = state_.routes.refusal_body(KitRefusal::Busy);
    } else {
      message.set(http::field::content_type, "text/plain; charset=utf-8");
      message.body() = "503 Service Unavailable";
    }
    message.prepare_payload();
    if (head) message.body().clear();
    send(std::move(message));
  }

  void send_not_found(const http::request<http::string_body>& request, bool head) {
    if (is_api_path()) return send_api_reply(request, http::status::not_found, state_.routes.refusal_body(KitRefusal::NotFound), head);
    // Without a site 404 page a short text is sent instead; the content type below has to follow
    // the same choice.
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
    // Handler statuses outside three digits become 500; 42 and 1000 both do, while 100 and 999
    // pass.
    const int code = response.status >= 100 && response.status <= 999 ? response.status : 500;
    // The raw writer takes most in-memory replies. What remains is other HTTP versions, files, and
    // bodies on statuses that should have none. The header rules in fill repeat those of the raw
    // writer, so a change to one belongs in both.
    if (send_route_reply_raw(request, call, response, head, code)) return;
    auto fill = [&](auto& message, std::string_view fallback_type) {
      common_headers(message, request.version(), request.keep_alive());
      bool has_type = false;
      for (const auto& [name, value] : response.headers) {
        if (!passes_route_header(name, value)) continue;
        if (iequals(name, "Content-Type")) has_type = true;
        // insert() adds where set() would replace, so several Set-Cookie headers from one handler
        // all go out.
        message.insert(name, value);
      }
      if (!has_type) message.set(http::field::content_type, fallback_type);
      if (code == 503 && message.find(http::field::retry_after) == message.end())
        message.set(http::field::retry_after, retry_after_value(state_.options.retry_after_seconds));
      if (call.session_cookie_needed && !call.session_id.empty()) {
        message.insert(http::field::set_cookie, session_cookie(state_.options.session_name, call.session_id));
      }
    };

    // A file takes precedence over shared_body, and that over body, when a handler fills more than
    // one.
    if (!response.file_path.empty()) {
      beast::error_code ec;
      RangeFileBody::value_type file;
      file.file.open(response.file_path.c_str(), beast::file_mode::scan, ec);
      // Either a failed open or a failed size query leaves ec set and ends in a 404. HEAD opens
      // the file too, because it has to report the size.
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

    if (response.shared_body) {
      // Taken before the pointer is moved into the message.
      const std::uint64_t size = response.shared_body->size();
      if (head) {
        http::response<http::empty_body> message{static_cast<http::status>(code), request.version()};
        fill(message, route_content_type());
        message.content_length(size);
        return send(std::move(message));
      }
      http::response<SharedBytesBody> message{static_cast<http::status>(code), request.version()};
      fill(message, route_content_type());
      message.body() = std::move(response.shared_body);
      message.content_length(size);
      return send(std::move(message));
    }
    if (head) {
      http::response<http::empty_body> message{static_cast<http::status>(code), request.version()};
      fill(message, route_content_type());
      message.content_length(response.body.size());
      return send(std::move(message));
    }
    http::response<http::string_body> message{static_cast<http::status>(code), request.version()};
    fill(message, route_content_type());
    message.body() = std::move(response.body);
    message.prepare_payload();
    send(std::move(message));
  }

  // API routes answer JSON unless the handler chose another type.
  std::string_view route_content_type() const {
    return is_api_path() ? std::string_view(kJsonType) : std::string_view(state_.options.default_content_type);
  }

  // Ends the connection after a short text such as "413 Payload Too Large". The version is passed
  // separately because a failed header read leaves no request to take it from. Lingering gives a
  // client that is still sending a chance to read the answer.
  void send_error(http::status status, unsigned version) {
    http::response<http::string_body> message{status, version};
    common_headers(message, version, false);
    message.set(http::field::content_type, "text/plain; charset=utf-8");
    message.body() = std::to_string(static_cast<unsigned>(status)) + " " + std::string(http::obsolete_reason(status));
    message.prepare_payload();
    send(std::move(message), /*linger=*/true);
  }

  // Holds a message together with its serializer, which refers to it. The message is therefore
  // declared first, and the pair lives in one shared allocation that is never moved while writes
  // are pending.
  template <class Body>
  struct Pending {
    explicit Pending(http::response<Body>&& m) : message(std::move(m)), serializer(message) {}
    http::response<Body> message;
    http::response_serializer<Body> serializer;
  };

  // Route replies come from a worker: the write starts on the connection's strand.
  template <class Body>
  void send(http::response<Body>&& message, bool linger = false) {
    // Changed before the serializer is built, so the header the client sees agrees with the close
    // that follows.
    if (state_.stopping.load(std::memory_order_relaxed)) message.keep_alive(false);
    auto pending = std::make_shared<Pending<Body>>(std::move(message));
    linger = linger || refuse_body_;
    net::dispatch(stream_.get_executor(), [self = shared_from_this(), pending, linger] {
      self->keep_alive_ = !linger && pending->message.keep_alive();
      self->linger_ = linger;
      self->write_next(pending);
    });
  }

  template <class Body>
  void write_next(std::shared_ptr<Pending<Body>> pending) {
    // Renewed for each portion, so a long download may take as long as it needs while it
    // progresses. write_raw() instead puts one timeout on the whole reply.
    stream_.expires_after(times_.write_timeout());
    http::async_write_some(stream_, pending->serializer,
                           [self = shared_from_this(), pending](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             if (!pending->serializer.is_done()) return self->write_next(pending);
                             self->on_written();
                           });
  }

  void on_written() {
    // The upload's files are removed only now, once the reply that may have depended on them has
    // been written.
    temp_.remove_all();
    // Tested before keep_alive_: after an early answer unread body bytes may still arrive, and
    // they must not be parsed as a request.
    if (linger_) return linger_close();
    if (!keep_alive_) return close();
    first_request_ = false;
    start_read();
  }

  // After an early reply the client may still be sending: stop writing, read
  // and discard for a moment so the reply is not lost to a connection reset.
  void linger_close() {
    beast::error_code ec;
    // Closing only the sending side tells the client the reply is complete while its remaining
    // bytes can still be received.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    drain_buffer_.resize(16 * 1024);
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(drain_buffer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                              // With 16 KiB reads, 256 full ones reach exactly 4 MiB and go on;
                              // one more closes. The count is never reset, as a drain always ends
                              // in close().
                              self->drained_ += bytes;
                              if (ec || self->drained_ > kMaxDrainBytes) return self->close();
                              self->drain();
                            });
  }

  // Can run more than once: closing from evict() cancels the pending read, whose handler arrives
  // here again through on_read_error(). Each step must therefore tolerate repetition, and errors
  // from the shutdown are ignored.
  void close() {
    temp_.remove_all();
    state_.connections.remove(this);  // before the client can see the close
    waiting_idle_ = false;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    // Cancels outstanding operations; their handlers run with an error and let go of their self
    // pointers, which allows the object to be destroyed.
    stream_.close();
  }

  beast::tcp_stream stream_;
  // Held by reference, so the server state must outlive every connection, including the
  // destructor's last call into the registry.
  ServerState& state_;
  ReadTimes times_;
  TempFiles temp_;  // of the request being answered
  // Persists across requests, since a read can fetch bytes beyond the end of the current one.
  beast::flat_buffer buffer_;
  // Set while a header is being read; on_header() then moves it into exactly one of the two body
  // parsers below.
  std::optional<http::request_parser<http::empty_body>> header_parser_;
  std::optional<http::request_parser<http::string_body>> string_parser_;
  std::optional<http::request_parser<http::file_body>> file_parser_;
  std::string upload_body_;  // the raw multipart body of an upload route
  std::string path_;         // decoded path of the request being answered
  std::string reply_head_;   // a reply's header formatted by hand, reused
  std::string reply_body_;   // a route reply's body while it is written

  // Paths under the JSON API prefix get JSON refusals and replies.
  bool is_api_path() const {
    // An empty prefix means no path counts as API, rather than all of them.
    const std::string& prefix = state_.options.api_prefix;
    return !prefix.empty() && is_under(path_, prefix);
  }
  unsigned version_ = 11;
  std::string peer_address_;
  std::string client_address_;  // of the request being answered
  std::vector<char> drain_buffer_;
  std::uint64_t drained_ = 0;
  std::optional<http::request<http::string_body>> upload_request_;  // header of a streamed upload
  // Taken at construction, and so the start of the first header's deadline.
  Clock::time_point accepted_ = Clock::now();
  Deadline header_deadline_;
  Clock::time_point body_started_;
  std::uint64_t body_bytes_ = 0;
  bool waiting_idle_ = false;  // between keep-alive requests, nothing of the next one read yet
  bool first_request_ = true;
  bool keep_alive_ = false;
  bool linger_ = false;
  bool refuse_body_ = false;  // answered from the header: the body is not read
};

}  // namespace

bool serve_connection(tcp::socket&& socket, ServerState& state, std::string peer, std::size_t per_address) {
  // peer is copied, not moved, because the registry call below still needs it.
  auto connection = std::make_shared<Connection>(std::move(socket), state, peer);
  // Registered before the first read starts, so the address's cap is applied before the connection
  // can use any resources. After run() the pending handlers own the connection and this local
  // pointer may go.
  if (!state.connections.add(connection, peer, per_address)) {
    connection->turn_away();
    return false;
  }
  connection->run();
  return true;
}

}  // namespace orvane::web_detail
