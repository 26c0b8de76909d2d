// The HTTP/1.1 server: one io_context on a few I/O threads, one Connection
// per socket. A connection reads one request at a time (header first, so the
// body limit can depend on the content type), answers it from web_root on the
// I/O thread or hands it to a worker for the route table, writes the reply
// and waits for the next one.
#include "web/server.h"


#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <limits>
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <thread>

#include "util/random_text.h"
#include "web/kit_session.h"
#include "web/multipart.h"
#include "util/text.h"
#include "web/request_parsing.h"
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

constexpr std::size_t kMaxParts = 256;
constexpr std::uint64_t kMaxDrainBytes = 4ull * 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr auto kSessionSweep = std::chrono::minutes(1);
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kUploadTag = "upload";  // routes whose multipart files are streamed to disk
constexpr char kJsonType[] = "application/json; charset=utf-8";

bool safe_header_value(std::string_view value) {
  return value.find_first_of("\r\n") == std::string_view::npos && value.find('\0') == std::string_view::npos;
}

bool is_under(std::string_view path, std::string_view folder) {
  return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}


// The peer's address without port; an IPv4 address mapped into IPv6 as IPv4.
std::string peer_address(const tcp::socket& socket) {
  beast::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  if (ec) return {};
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

// An address in its canonical text, or empty when the text is none.
std::string canonical_address(std::string_view text) {
  text = trim_blanks(text);
  beast::error_code ec;
  const auto address = net::ip::make_address(std::string(text), ec);
  return ec ? std::string() : address.to_string();
}

bool is_trusted_proxy(const ServerOptions& options, const std::string& peer) {
  return std::find(options.trusted_proxies.begin(), options.trusted_proxies.end(), peer) !=
         options.trusted_proxies.end();
}

// The last entry of a comma-separated list: the one the nearest proxy added.
std::string_view last_entry(std::string_view list) {
  const auto comma = list.rfind(',');
  return comma == std::string_view::npos ? list : list.substr(comma + 1);
}

// Behind a trusted reverse proxy the client is the one the proxy names;
// anyone else is who the socket says.
template <class Fields>
std::string client_address_of(const ServerOptions& options, const std::string& peer, const Fields& fields) {
  if (!is_trusted_proxy(options, peer)) return peer;
  std::string_view named;
  if (!options.real_ip_header.empty()) named = fields[options.real_ip_header];
  if (named.empty()) named = fields["X-Forwarded-For"];
  if (named.empty()) return peer;
  const std::string address = canonical_address(last_entry(named));
  return address.empty() ? peer : address;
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
// Route handlers may block (the database writer, password hashing, outside
// calls): they run here so that reading, static files and writing never wait
// behind them. The queue is bounded: past it a request is refused at once.
// ---------------------------------------------------------------------------
class WorkerPool {
 public:
  using Job = std::function<void()>;

  ~WorkerPool() { stop(); }

  void start(int count) {
    std::lock_guard lock(mutex_);
    stopping_ = false;
    idle_ += static_cast<std::size_t>(count);  // free before their threads run
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }

  // Waiting jobs are dropped; running ones finish first.
  void stop() {
    std::vector<std::thread> threads;
    std::deque<Job> dropped;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
      dropped.swap(jobs_);
    }
    ready_.notify_all();
    for (auto& thread : threads) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // stop() called from a handler: this worker ends on its own
      } else if (thread.joinable()) {
        thread.join();
      }
    }
  }

  // False when `limit` jobs already wait with no worker free for them, or
  // when the pool stops.
  bool try_submit(Job job, std::size_t limit) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || jobs_.size() >= idle_ + limit) return false;
      jobs_.push_back(std::move(job));
      queued_.store(jobs_.size(), std::memory_order_relaxed);
      wake = spinning_ == 0;
    }
    if (wake) ready_.notify_one();
    return true;
  }

 private:
  // A worker that ran out of jobs looks for the next one a little while
  // before it sleeps: under load one comes within microseconds, and taking it
  // awake spares a wake-up per request.
  static constexpr int kSpins = 64;

  void spin_for_work(std::unique_lock<std::mutex>& lock) {
    ++spinning_;
    lock.unlock();
    for (int i = 0; i < kSpins && queued_.load(std::memory_order_relaxed) == 0; ++i) std::this_thread::yield();
    lock.lock();
    --spinning_;
  }

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (jobs_.empty() && !stopping_) spin_for_work(lock);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (stopping_) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.store(jobs_.size(), std::memory_order_relaxed);
      lock.unlock();
      try {
        job();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "orvane web: %s\n", error.what());
      }
      job = nullptr;  // its connection is released before the worker waits again
      lock.lock();
      ++idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // workers that take the next jobs without delay
  std::size_t spinning_ = 0;  // workers looking for a job before they sleep
  std::atomic<std::size_t> queued_{0};
  bool stopping_ = false;
};

class Connection;

// Open connections, for the caps on them: per client address, and in all.
// Past the overall cap the connection that has waited longest without a
// request in progress (idle keep-alive, or no whole header yet) makes room,
// and with none such the newcomer is turned away.
class ConnectionRegistry {
 public:
  // False when the address already holds per_address connections.
  bool add(const std::shared_ptr<Connection>& connection, const std::string& address, std::size_t per_address) {
    std::lock_guard lock(mutex_);
    if (per_address > 0) {
      auto& count = per_address_[address];
      if (count >= per_address) return false;
      ++count;
    }
    entries_[connection.get()] = Entry{connection, address, per_address > 0, std::chrono::steady_clock::now()};
    return true;
  }

  void remove(const Connection* connection) {
    std::lock_guard lock(mutex_);
    erase_locked(connection);
  }

  // Evictable: waiting for a request, or for the rest of a header.
  void set_idle(const Connection* connection, bool idle) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(connection);
    if (it == entries_.end()) return;
    if (idle) {
      it->second.idle_since = std::chrono::steady_clock::now();
    } else {
      it->second.idle_since.reset();
    }
  }

  bool make_room(std::size_t cap);  // false: full and nothing idle to close

 private:
  struct Entry {
    std::weak_ptr<Connection> connection;
    std::string address;
    bool counted = false;  // counts for its address
    std::optional<std::chrono::steady_clock::time_point> idle_since;
  };

  void erase_locked(const Connection* connection) {
    const auto it = entries_.find(connection);
    if (it == entries_.end()) return;
    if (it->second.counted) {
      const auto count = per_address_.find(it->second.address);
      if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
    }
    entries_.erase(it);
  }

  std::mutex mutex_;
  std::unordered_map<const Connection*, Entry> entries_;
  std::unordered_map<std::string, std::size_t> per_address_;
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
  WorkerPool workers;
  ConnectionRegistry connections;
  std::atomic<bool> stopping{false};
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket&& socket, ServerState& state, std::string peer)
      : stream_(std::move(socket)), state_(state), peer_address_(std::move(peer)), client_address_(peer_address_) {}

  // Over its address's cap: closed before anything is read.
  void turn_away() {
    beast::error_code ec;
    stream_.socket().close(ec);
  }

  ~Connection() {
    remove_temp_files();
    state_.connections.remove(this);
  }

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->start_read(); });
  }

  // Closes the connection to make room, unless a whole header arrived meanwhile.
  void evict() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->header_parser_ && !self->header_parser_->is_header_done()) self->close();
    });
  }

 private:
  using Clock = std::chrono::steady_clock;
  using Deadline = std::optional<Clock::time_point>;

  std::chrono::milliseconds read_timeout() const {
    return std::chrono::milliseconds(state_.options.read_timeout_ms > 0 ? state_.options.read_timeout_ms : 30000);
  }
  std::chrono::milliseconds write_timeout() const {
    return std::max(read_timeout(), std::chrono::milliseconds(5000));
  }
  std::chrono::milliseconds idle_timeout() const {
    return std::chrono::milliseconds(1000LL * std::max(state_.options.keep_alive_seconds, 0));
  }

  Deadline header_deadline_from(Clock::time_point start) const {
    if (state_.options.header_timeout_seconds <= 0) return std::nullopt;
    return start + std::chrono::seconds(state_.options.header_timeout_seconds);
  }

  // After the grace period a body must keep arriving at body_min_rate on
  // average: the deadline grows with the bytes received, never with the
  // length the client declared.
  Deadline body_deadline() const {
    const std::uint64_t rate = state_.options.body_min_rate;
    if (rate == 0) return std::nullopt;
    const std::uint64_t bytes = body_bytes_;
    return body_started_ + std::chrono::seconds(std::max(state_.options.body_grace_seconds, 0)) +
           std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
  }

  // Each read must progress within read_timeout, and never past the deadline.
  void expire_reading(Deadline deadline) {
    auto at = Clock::now() + read_timeout();
    if (deadline && *deadline < at) at = *deadline;
    stream_.expires_at(at);
  }

  // ---- reading ------------------------------------------------------------
  // The header is read alone; its route and content type then choose how the
  // body is held: in memory up to a small limit, or streamed to a temporary
  // file for routes that take uploads.
  void start_read() {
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
      header_deadline_ = header_deadline_from(accepted_);
      expire_reading(header_deadline_);
    } else {
      // Idle between requests; the header clock starts with its first byte.
      header_deadline_.reset();
      waiting_idle_ = true;
      state_.connections.set_idle(this, true);
      stream_.expires_after(idle_timeout());
    }
    read_header();
  }

  void read_header() {
    http::async_read_some(stream_, buffer_, *header_parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->on_header_part(ec);
                          });
  }

  void on_header_part(beast::error_code ec) {
    if (ec) return on_read_error(ec);
    if (waiting_idle_) {
      waiting_idle_ = false;
      header_deadline_ = header_deadline_from(Clock::now());
    }
    if (!header_parser_->is_header_done()) {
      expire_reading(header_deadline_);
      return read_header();
    }
    on_header();
  }

  // Forms, JSON and multipart bodies outside upload routes become parameters
  // in memory: the form limit. Anything else is small (payment notices are forms).
  std::uint64_t memory_body_limit(std::string_view content_type) const {
    const bool params = icontains(content_type, "application/x-www-form-urlencoded") ||
                        icontains(content_type, "json") || icontains(content_type, "multipart/");
    const std::uint64_t limit = params ? state_.options.form_limit : state_.options.raw_body_limit;
    return std::min(limit, state_.options.body_limit);
  }

  // The route and its access rule are settled from the header, before a
  // byte of the body is read: a refused caller gets its answer and the
  // connection closes, whatever length it declared.
  void on_header() {
    const auto& header = header_parser_->get();
    version_ = header.version();
    state_.connections.set_idle(this, false);
    client_address_ = client_address_of(state_.options, peer_address_, header);
    const std::string_view target = header.target();
    path_ = url_decode(target.substr(0, target.find('?')), false);
    const bool has_body = header_parser_->chunked() || header_parser_->content_length().value_or(0) > 0;
    const Route* route = state_.routes.find(path_);
    if (has_body && route != nullptr) {
      Request call;
      fill_from_header(call, header);
      Response refusal;
      refusal.templates = &state_.templates;
      if (!state_.routes.admits_header(*route, call, refusal)) {
        http::request<http::string_body> request{static_cast<const http::request_header<>&>(header)};
        request.keep_alive(false);
        refuse_body_ = true;
        return send_route_reply(request, call, refusal, request.method() == http::verb::head);
      }
    }
    const std::string_view content_type = header[http::field::content_type];
    const bool upload = icontains(content_type, "multipart/") && route != nullptr && route->has_tag(kUploadTag);
    const std::uint64_t limit = upload ? state_.options.upload_limit : memory_body_limit(content_type);
    if (const auto length = header_parser_->content_length(); length && *length > limit) {
      return send_error(http::status::payload_too_large, version_);
    }
    const bool expect_continue = iequals(header[http::field::expect], "100-continue");
    body_started_ = Clock::now();
    body_bytes_ = 0;
    if (upload) {
      upload_body_ = new_temp_path();
      beast::error_code ec;
      file_parser_.emplace(std::move(*header_parser_));
      file_parser_->get().body().open(upload_body_.c_str(), beast::file_mode::write, ec);
      if (ec) return send_error(http::status::internal_server_error, version_);
    } else {
      string_parser_.emplace(std::move(*header_parser_));
    }
    header_parser_.reset();
    with_parser([&](auto& parser) {
      parser.body_limit(limit);
      parser.eager(true);
    });
    if (!body_done() && expect_continue) {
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

  // What a handler sees of the header: method, target, headers, the client
  // address and the kit session of its cookie.
  template <class Header>
  void fill_from_header(Request& call, const Header& request) {
    call.method = std::string(request.method_string());
    call.target = std::string(request.target());
    call.path = path_;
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
    call.sessions = &state_.sessions;
    if (auto it = call.headers.find(std::string_view("Cookie")); it != call.headers.end()) {
      std::string id = cookie_value(it->second, state_.options.session_name);
      if (!id.empty() && state_.sessions.exists(id)) call.session_id = std::move(id);
    }
  }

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

  void read_body() {
    if (body_done()) return on_request();
    expire_reading(body_deadline());
    with_parser([&](auto& parser) {
      http::async_read_some(stream_, buffer_, parser,
                            [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                              if (ec) return self->on_read_error(ec);
                              self->body_bytes_ += bytes;
                              self->read_body();
                            });
    });
  }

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
      message.body().close();
      upload_request_.emplace(std::move(message.base()));
      return answer(*upload_request_);
    }
    answer(string_parser_->get());
  }

  void answer(http::request<http::string_body>& request) {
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
    std::string path = url_decode(target.substr(0, question), false);
    if (path.find('\0') != std::string::npos || path.empty() || path[0] != '/') {
      return send_error(http::status::bad_request, request.version());
    }
    path_ = path;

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

    auto job = [self = shared_from_this(), &request] { self->answer_route(request); };
    if (!state_.workers.try_submit(std::move(job), state_.options.queue_limit)) send_busy(request, head);
  }

  // On a worker: the connection reads nothing until this request's reply is
  // written, so the request and the connection's fields are ours meanwhile.
  void answer_route(http::request<http::string_body>& request) {
    try {
      route(request);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "orvane web: %s\n", error.what());
      send_error(http::status::internal_server_error, request.version());
    }
  }

  void route(http::request<http::string_body>& request) {
    const bool head = request.method() == http::verb::head;
    const std::string_view target = request.target();
    const size_t question = target.find('?');
    Request call;
    fill_from_header(call, request);
    ParamSink sink(call.params, state_.options.max_params);
    ParamStatus status = ParamStatus::Ok;
    if (question != std::string_view::npos) status = parse_urlencoded(target.substr(question + 1), sink);
    if (status == ParamStatus::Ok) {
      const auto body = read_body_params(request, call, sink);
      if (!body) return send_error(http::status::bad_request, request.version());
      status = *body;
    }
    if (status != ParamStatus::Ok) return refuse_params(request, status, head);

    Response response;
    response.templates = &state_.templates;
    if (!state_.routes.dispatch(call, response)) return send_not_found(request, head);
    send_route_reply(request, call, response, head);
  }

  void refuse_params(const http::request<http::string_body>& request, ParamStatus status, bool head) {
    if (!is_api_path()) return send_error(http::status::bad_request, request.version());
    send_api_reply(request, http::status::ok,
                   state_.routes.refusal_body(status == ParamStatus::TooDeep ? KitRefusal::ParamsTooDeep
                                                                              : KitRefusal::TooManyParams), head);
  }

  // Body parameters override query parameters. Empty on a malformed
  // multipart body. Files of an upload route go to temp_dir; a multipart
  // body elsewhere keeps its fields and drops its files.
  std::optional<ParamStatus> read_body_params(http::request<http::string_body>& request, Request& call,
                                              ParamSink& sink) {
    const std::string_view content_type = request[http::field::content_type];
    if (!upload_body_.empty()) return read_upload(content_type, call, sink);
    std::string& body = request.body();
    if (body.empty()) return ParamStatus::Ok;
    if (icontains(content_type, "multipart/")) return read_multipart(body, content_type, call, sink, false);
    ParamStatus status = ParamStatus::Ok;
    // Raw bodies above the form limit stay raw: they are not parameters.
    if (body.size() <= state_.options.form_limit) {
      if (icontains(content_type, "application/x-www-form-urlencoded") && trim_blanks(body).substr(0, 1) != "{") {
        status = parse_urlencoded(body, sink);
      } else if (icontains(content_type, "json") || trim_blanks(body).substr(0, 1) == "{") {
        status = parse_json_params(body, ParamLimits{state_.options.max_params, state_.options.json_depth}, sink);
      }
    }
    call.body = std::move(body);
    return status;
  }

  std::optional<ParamStatus> read_upload(std::string_view content_type, Request& call, ParamSink& sink) {
    const int fd = ::open(upload_body_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read an upload body back");
    struct stat info {};
    const std::size_t size = ::fstat(fd, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    if (size == 0) {
      ::close(fd);
      return ParamStatus::Ok;
    }
    // Mapped, not read: the parts are copied from the page cache into their files.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) throw std::runtime_error("cannot map an upload body");
    std::optional<ParamStatus> status;
    try {
      status = read_multipart(std::string_view(static_cast<const char*>(data), size), content_type, call, sink, true);
    } catch (...) {
      ::munmap(data, size);
      throw;
    }
    ::munmap(data, size);
    return status;
  }

  std::optional<ParamStatus> read_multipart(std::string_view body, std::string_view content_type, Request& call,
                                            ParamSink& sink, bool keep_files) {
    const std::string boundary = multipart_boundary(content_type);
    std::vector<MultipartPart> parts;
    if (boundary.empty() || !parse_multipart(body, boundary, parts, kMaxParts)) return std::nullopt;
    for (const auto& part : parts) {
      if (!part.is_file) {
        if (part.name.empty()) continue;
        if (!sink.count(1)) return ParamStatus::TooMany;
        sink.set(part.name, std::string(part.data));
        continue;
      }
      if (!keep_files) continue;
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
    return ParamStatus::Ok;
  }

  // A fresh name in temp_dir, created owner-only and removed after the reply.
  std::string new_temp_path() {
    std::filesystem::path dir = state_.options.temp_dir;
    if (dir.empty()) dir = std::filesystem::temp_directory_path();
    const std::string text = (dir / ("upload-" + random_hex(12) + ".tmp")).string();
    temp_files_.push_back(text);  // removed after the reply even when a write fails
    const int fd = ::open(text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return text;
  }

  std::string write_temp_file(std::string_view data) {
    const std::string path = new_temp_path();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    return out ? path : std::string();
  }

  template <class Message>
  void common_headers(Message& message, unsigned version, bool keep_alive) {
    message.version(version);
    message.set(http::field::server, "Orvane");
    message.set(http::field::date, web_detail::current_http_date());
    message.keep_alive(keep_alive);
    message.set("X-Content-Type-Options", "nosniff");
    if (is_under(path_, "/admin")) message.set("X-Frame-Options", "DENY");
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

  void send_api_reply(const http::request<http::string_body>& request, http::status status, std::string body,
                      bool head) {
    http::response<http::string_body> message{status, request.version()};
    common_headers(message, request.version(), request.keep_alive());
    message.set(http::field::content_type, kJsonType);
    message.body() = std::move(body);
    message.prepare_payload();
    if (head) message.body().clear();
    send(std::move(message));
  }

  void send_busy(const http::request<http::string_body>& request, bool head) {
    const auto status = http::status::service_unavailable;
    http::response<http::string_body> message{status, request.version()};
    common_headers(message, request.version(), request.keep_alive());
    message.set(http::field::retry_after, std::to_string(std::max(state_.options.retry_after_seconds, 0)));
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
      if (code == 503 && message.find(http::field::retry_after) == message.end())
        message.set(http::field::retry_after, std::to_string(std::max(state_.options.retry_after_seconds, 0)));
      if (call.session_cookie_needed && !call.session_id.empty()) {
        message.insert(http::field::set_cookie,
                       state_.options.session_name + "=" + call.session_id + "; Path=/; HttpOnly; SameSite=Lax");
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

  // Route replies come from a worker: the write starts on the connection's strand.
  template <class Body>
  void send(http::response<Body>&& message, bool linger = false) {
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
    state_.connections.remove(this);  // before the client can see the close
    waiting_idle_ = false;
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
  std::optional<http::request_parser<http::empty_body>> header_parser_;
  std::optional<http::request_parser<http::string_body>> string_parser_;
  std::optional<http::request_parser<http::file_body>> file_parser_;
  std::string upload_body_;  // the raw multipart body of an upload route
  std::string path_;         // decoded path of the request being answered

  // Paths under the JSON API prefix get JSON refusals and replies.
  bool is_api_path() const {
    const std::string& prefix = state_.options.api_prefix;
    return !prefix.empty() && is_under(path_, prefix);
  }
  unsigned version_ = 11;
  std::string peer_address_;
  std::string client_address_;  // of the request being answered
  std::vector<std::string> temp_files_;
  std::vector<char> drain_buffer_;
  std::uint64_t drained_ = 0;
  std::optional<http::request<http::string_body>> upload_request_;  // header of a streamed upload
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

bool ConnectionRegistry::make_room(std::size_t cap) {
  std::shared_ptr<Connection> victim;
  {
    std::lock_guard lock(mutex_);
    if (cap == 0 || entries_.size() < cap) return true;
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!it->second.idle_since) continue;
      if (oldest == entries_.end() || *it->second.idle_since < *oldest->second.idle_since) oldest = it;
    }
    if (oldest == entries_.end()) return false;
    victim = oldest->second.connection.lock();
    erase_locked(oldest->first);  // closing: it no longer counts
  }
  if (victim) victim->evict();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// WebServer
// ---------------------------------------------------------------------------
struct WebServer::Impl {
  Impl(ServerOptions options, const RouteTable& routes, const TemplateStore& templates)
      : state(std::move(options), routes, templates),
        ioc(std::max(1, state.options.io_threads)),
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
      const std::string peer = peer_address(socket);
      const std::size_t per_address = is_trusted_proxy(state.options, peer) ? 0 : state.options.max_connections_per_address;
      if (!state.connections.make_room(state.options.max_connections)) {
        socket.close(ignored);  // full of busy connections: turned away at once
        return accept();
      }
      socket.set_option(tcp::no_delay(true), ignored);
      auto connection = std::make_shared<Connection>(std::move(socket), state, peer);
      if (!state.connections.add(connection, peer, per_address)) {
        connection->turn_away();
        return accept();
      }
      connection->run();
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

  impl_->state.workers.start(std::max(1, options.threads));
  const int count = std::max(1, options.io_threads);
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
  impl_->state.workers.stop();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->accept_retry.cancel();
  impl_->sweep_timer.cancel();
}

bool WebServer::running() const { return impl_->running; }

std::uint16_t WebServer::port() const { return impl_->bound_port; }

KitSessionStore& WebServer::sessions() { return impl_->state.sessions; }

}  // namespace orvane
