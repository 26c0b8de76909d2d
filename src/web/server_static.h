#pragma once
// Internal to the server: static files of web_root (no transport types).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "web/server.h"
#include "web/site_watch.h"

namespace orvane::web_detail {

// The request headers that decide a static reply.
struct StaticConditions {
  std::string_view if_none_match;
  std::string_view if_modified_since;
  std::string_view range;
  std::string_view if_range;
  std::string_view accept_encoding;
};

struct StaticReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Exactly one of: a body in memory, a file range, or no body (304/416).
  std::shared_ptr<const std::string> memory;
  std::filesystem::path file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool has_file() const { return !file.empty(); }
};

std::string_view mime_type(std::string_view extension);
std::string http_date(std::int64_t unix_seconds);
// Parses an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"); -1 when malformed.
std::int64_t parse_http_date(std::string_view text);
// Date header value of now, formatted at most once a second per thread.
const std::string& current_http_date();
std::string gzip_compress(std::string_view data);

// Turns a percent-decoded request path into a path inside root; false when the
// path holds NUL or a backslash or escapes root through "..".
bool resolve_inside(const std::filesystem::path& root, std::string_view path, std::filesystem::path& out);
// True when file, with every link followed, lies inside root (already
// canonical); compared component by component, not as text.
bool canonical_inside(const std::filesystem::path& root, const std::filesystem::path& file);

// Bytes derived from files (their content, or their gzip form), kept per key
// and valid while the file's mtime and size stay as they were. Past its byte
// budget the least recently used entries go. The lock covers only the map;
// files are read and compressed outside it.
class ByteCache {
 public:
  explicit ByteCache(std::uint64_t max_bytes) : max_bytes_(max_bytes) {}
  std::shared_ptr<const std::string> find(const std::string& key, std::int64_t mtime_nanos, std::uint64_t size);
  void store(const std::string& key, std::int64_t mtime_nanos, std::uint64_t size,
             std::shared_ptr<const std::string> bytes);
  std::uint64_t bytes() const;

 private:
  struct Entry {
    std::int64_t mtime_nanos = 0;
    std::uint64_t size = 0;
    std::shared_ptr<const std::string> bytes;
    std::list<std::string>::iterator use;  // place in the use order
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> use_order_;  // most recent first
  std::uint64_t bytes_ = 0;
  std::uint64_t max_bytes_;
};

// What a request path led to, remembered with the reply's own headers
// formatted once ("Content-Type: ...\r\n" through the blank line).
struct RememberedPath {
  bool is_static = false;  // false: no file here, the routes answer
  std::string plain_head;
  std::string gzip_head;   // empty without a gzip form
  // The cache's bytes while it keeps them; an evicted one sends the request
  // the long way, which reads the file again.
  std::weak_ptr<const std::string> plain;
  std::weak_ptr<const std::string> gzip;
  std::chrono::steady_clock::time_point expires;
};

// A remembered answer for a request without conditions (no Range,
// If-None-Match or If-Modified-Since).
struct QuickStatic {
  enum class Kind { Unknown, NotStatic, Bytes };
  Kind kind = Kind::Unknown;
  const std::string* head = nullptr;         // valid while entry is held
  std::shared_ptr<const RememberedPath> entry;
  std::shared_ptr<const std::string> bytes;
};

class StaticFiles {
 public:
  explicit StaticFiles(const ServerOptions& options);

  enum class Outcome { NotStatic, Served, Refused };
  // GET/HEAD of a path: Served fills reply; Refused means the path may not be
  // served (traversal, NUL); NotStatic lets the routes try. A non-empty
  // remember_as (the raw request path) keeps what a request without
  // conditions led to, for quick().
  Outcome serve(std::string_view path, const StaticConditions& conditions, StaticReply& reply,
                std::string_view remember_as = {});
  // What serve() remembered for this raw request path, while nothing changed
  // in the folders it came from and for at most a few seconds: no file
  // system call but one read of the change notices.
  QuickStatic quick(std::string_view raw_path, std::string_view accept_encoding);
  // The not_found_page body, or null when the file does not exist.
  std::shared_ptr<const std::string> not_found_body() const;

 private:
  struct FileInfo {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanos = 0;
  };
  bool find_file(std::string_view path, FileInfo& info) const;
  // The site folder with its own links resolved; files must resolve inside it.
  const std::string& canonical_root() const;
  const std::string& canonical_file_root() const;
  std::shared_ptr<const std::string> gzipped(const FileInfo& info);
  std::shared_ptr<const std::string> small_content(const FileInfo& info);
  // Folders from the root down to the file's own, watched before it is looked at.
  void watch_folders_of(const std::filesystem::path& file);
  void remember(std::string_view raw_path, std::shared_ptr<const RememberedPath> entry);

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::filesystem::path root_;
  mutable std::once_flag canonical_root_once_;
  mutable std::string canonical_root_;
  std::filesystem::path file_root_;  // the upload folder served at /file/; empty: none
  mutable std::once_flag canonical_file_root_once_;
  mutable std::string canonical_file_root_;
  std::vector<std::string> index_names_;
  std::string not_found_page_;
  bool gzip_;

  std::uint64_t gzip_max_file_;  // larger files are never compressed on the fly
  ByteCache gzip_cache_;
  ByteCache small_cache_;

  SiteWatch watch_;
  std::mutex remembered_mutex_;
  std::unordered_map<std::string, std::shared_ptr<const RememberedPath>, TextHash, std::equal_to<>> remembered_;
};

}  // namespace orvane::web_detail
