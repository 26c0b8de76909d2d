/*
 * Maps request paths to files under the site or upload folder and decides how each one is sent. A
 * path is first resolved as text, then looked up on disk, then checked again with its links
 * resolved, before conditional headers, ranges and compression are considered. Small files and
 * gzip forms come from two least-recently-used byte caches, each with its own mutex. A short-lived
 * table of remembered paths sits in front: the full lookup fills it, and the quick lookup answers
 * from it without touching the file, dropping everything when a watched folder changes.
 */
#include "web/server_static.h"

#include "util/encoding.h"
#include "util/strings.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace orvane::web_detail {

namespace {

constexpr std::uint64_t kGzipMinSize = 256;
constexpr std::uint64_t kSmallFileSize = 64 * 1024;                // smaller files are served from memory
constexpr std::uint64_t kSmallCacheBytes = 32ull * 1024 * 1024;
// What a path led to is looked at again after this, also when no change notice came.
constexpr auto kRememberFor = std::chrono::seconds(2);
// When the table reaches this size it is emptied as a whole.
constexpr std::size_t kRememberedPaths = 4096;

// Lower case without the dot, the form that the type tables use as keys: "Logo.PNG" gives "png". A
// file without an extension gives an empty string.
std::string extension_of(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return to_lower(ext);
}

// Only text formats are listed; images, fonts such as woff2 and archives are compressed already
// and would gain little.
bool compressible(std::string_view ext) {
  static const char* const kText[] = {"html", "htm", "css", "js", "mjs", "json", "svg", "txt", "xml", "map"};
  for (const char* text : kText) {
    if (ext == text) return true;
  }
  return false;
}

// Only an entry named gzip counts; a "*" entry is not taken as consent. "br, gzip;q=0.5" accepts,
// "gzip;q=0" refuses, and an empty header refuses.
bool accepts_gzip(std::string_view header) {
  size_t pos = 0;
  while (pos <= header.size()) {
    size_t comma = header.find(',', pos);
    if (comma == std::string_view::npos) comma = header.size();
    std::string_view item = trim_blanks(header.substr(pos, comma - pos));
    pos = comma + 1;
    const size_t semicolon = item.find(';');
    if (to_lower(trim_blanks(item.substr(0, semicolon))) != "gzip") continue;
    if (semicolon == std::string_view::npos) return true;
    std::string params = to_lower(item.substr(semicolon + 1));
    params.erase(std::remove(params.begin(), params.end(), ' '), params.end());
    // "q=0", "q=0.0", "q=0.000" refuse; any other weight accepts.
    const size_t q = params.find("q=");
    if (q == std::string::npos) return true;
    std::string_view weight = std::string_view(params).substr(q + 2);
    const size_t end = weight.find(';');
    weight = weight.substr(0, end);
    // A weight made only of zeros and dots is zero. "0.001" contains a 1 and accepts, while
    // "0.000" does not.
    return weight.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

std::string_view strip_weak(std::string_view tag) {
  tag = trim_blanks(tag);
  if (tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/') tag.remove_prefix(2);
  return tag;
}

// Compares tags weakly, ignoring a "W/" on either side, as If-None-Match calls for. A "*" matches
// any file that exists.
bool etag_matches(std::string_view header, std::string_view etag) {
  size_t pos = 0;
  while (pos <= header.size()) {
    size_t comma = header.find(',', pos);
    if (comma == std::string_view::npos) comma = header.size();
    const std::string_view item = trim_blanks(header.substr(pos, comma - pos));
    if (item == "*" || strip_weak(item) == strip_weak(etag)) return true;
    pos = comma + 1;
  }
  return false;
}

bool parse_digits(std::string_view text, std::uint64_t& value) {
  // Nineteen digits always fit into 64 unsigned bits, so the loop below cannot overflow and needs
  // no check of its own.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

enum class RangeResult { Ignore, Ok, Unsatisfiable };

// Both bounds are inclusive. For 1000 bytes, "bytes=200-299" gives 200 to 299, "bytes=900-" gives
// 900 to 999 and "bytes=-100" also gives 900 to 999. Ignore makes the caller send the whole file,
// while Unsatisfiable makes it answer 416.
RangeResult parse_range(std::string_view header, std::uint64_t size, std::uint64_t& first, std::uint64_t& last) {
  header = trim_blanks(header);
  if (header.size() < 6 || to_lower(header.substr(0, 6)) != "bytes=") return RangeResult::Ignore;
  std::string_view spec = trim_blanks(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return RangeResult::Ignore;  // one range only
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeResult::Ignore;
  const std::string_view from = trim_blanks(spec.substr(0, dash));
  const std::string_view to = trim_blanks(spec.substr(dash + 1));
  if (from.empty()) {
    std::uint64_t suffix = 0;
    if (!parse_digits(to, suffix)) return RangeResult::Ignore;
    if (suffix == 0 || size == 0) return RangeResult::Unsatisfiable;
    // A suffix longer than the file means the whole file; without the test the unsigned
    // subtraction would wrap.
    first = suffix >= size ? 0 : size - suffix;
    last = size - 1;
    return RangeResult::Ok;
  }
  if (!parse_digits(from, first)) return RangeResult::Ignore;
  if (to.empty()) {
    // For an empty file size - 1 would wrap; zero is harmless because the check on first below
    // rejects the range anyway.
    last = size == 0 ? 0 : size - 1;
  } else if (!parse_digits(to, last) || last < first) {
    return RangeResult::Ignore;
  }
  if (first >= size) return RangeResult::Unsatisfiable;
  // An end past the file is cut back to the last byte: "bytes=900-5000" of 1000 bytes gives 900 to
  // 999.
  if (last >= size) last = size - 1;
  return RangeResult::Ok;
}

std::shared_ptr<const std::string> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // Null means that the file could not be opened, while an empty file gives an empty string.
  // Callers compare the length with the size from the earlier lookup to notice a file that changed
  // in between.
  if (!file) return nullptr;
  std::ostringstream out;
  out << file.rdbuf();
  return std::make_shared<const std::string>(out.str());
}

// Days since 1970-01-01 of a civil date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, so the year starts in March and a
  // leap day falls at its end, where it shifts no other month.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For 1970-01-01 the shifted year is 1969 and this gives day 306. With era 4 and year 369 of
  // that era the return value is 584388 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Expects the lower-case form without a dot that extension_of() returns. The result views a string
// literal, so it stays valid for the whole run; unknown extensions get the generic binary type.
std::string_view mime_type(std::string_view extension) {
  static const std::unordered_map<std::string_view, std::string_view> kTypes = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "application/xml; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"},
      {"zip", "application/zip"},
      {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wasm", "application/wasm"},
      {"apk", "application/vnd.android.package-archive"},
  };
  auto it = kTypes.find(extension);
  return it == kTypes.end() ? std::string_view("application/octet-stream") : it->second;
}

std::string http_date(std::int64_t unix_seconds) {
  // Rounds down for times before 1970 too: -1 gives day -1 and 86399 remaining seconds, which is
  // 23:59:59 of the day before.
  const std::int64_t days = unix_seconds >= 0 ? unix_seconds / 86400 : (unix_seconds - 86399) / 86400;
  std::int64_t rest = unix_seconds - days * 86400;
  // civil_from_days
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March here, 0 to 11, so 10 and 11 are January and February; the year
  // below is raised by one for these two.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
  // Day 0 gives 11 % 7 = 4, "Thu". The added 11 also keeps the index positive for negative days:
  // day -1 gives 10 % 7 = 3, "Wed".
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kDays[weekday], day, kMonths[month - 1],
                static_cast<long long>(year), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text;
}

// Reads the form "Thu, 01 Jan 1970 00:00:00 GMT" and returns -1 for anything it cannot read,
// including dates without a comma. The weekday and the zone are not checked. Valid dates before
// 1970 come out negative as well, and serve() ignores those like unreadable ones.
std::int64_t parse_http_date(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return -1;
  std::string rest(trim_blanks(text.substr(comma + 1)));
  unsigned day = 0, hour = 0, minute = 0, second = 0;
  long long year = 0;
  char month_name[4] = {0};
  if (std::sscanf(rest.c_str(), "%u %3s %lld %u:%u:%u", &day, month_name, &year, &hour, &minute, &second) != 6) {
    return -1;
  }
  unsigned month = 0;
  for (unsigned i = 0; i < 12; ++i) {
    if (std::string_view(month_name) == kMonths[i]) month = i + 1;
  }
  // Second 60 is allowed for a leap second.
  if (month == 0 || day == 0 || day > 31 || hour > 23 || minute > 59 || second > 60) return -1;
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// Each thread formats the date at most once per second and needs no lock. The returned reference
// is to that thread's own string, which a later call on the same thread may overwrite.
const std::string& current_http_date() {
  thread_local std::int64_t cached_second = -1;
  thread_local std::string cached;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  if (now != cached_second) {
    cached_second = now;
    cached = http_date(now);
  }
  return cached;
}

std::string gzip_compress(std::string_view data) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // The buffer is sized for the worst case, so that a single deflate call with Z_FINISH can
  // complete. Any other result returns an empty string, which gzipped() takes as failure.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return {};
  return out;
}

// Works on the text alone: "/a/../b" becomes root/b, and "/../b" is refused. Links are not
// followed here, so serve() and not_found_body() also call canonical_inside(). A trailing slash is
// lost in the result, which is why find_file() receives the request path as well.
bool resolve_inside(const std::filesystem::path& root, std::string_view path, std::filesystem::path& out) {
  if (path.empty() || path[0] != '/') return false;
  // A NUL would cut the path short in C calls, and a backslash is a separator on Windows that the
  // split below would not see.
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  std::vector<std::string_view> parts;
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climbing above the root is refused outright, even if later parts would lead back into it.
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
#ifdef _WIN32
    if (part.find(':') != std::string_view::npos) return false;  // drive letters, streams
#endif
    parts.push_back(part);
  }
  out = root;
  for (const auto& part : parts) out /= utf8_path(part);
  return true;
}

// The file with every link resolved, or empty when it cannot be resolved.
// realpath resolves in one walk; weakly_canonical costs several per request.
std::string resolved_path(const std::filesystem::path& file) {
#ifdef _WIN32
  std::error_code ec;
  auto target = std::filesystem::canonical(file, ec);
  return ec ? std::string() : target.string();
#else
  // With a null second argument realpath allocates the result itself, so it has to be released
  // with free.
  char* target = ::realpath(file.c_str(), nullptr);
  if (target == nullptr) return {};
  std::string text(target);
  std::free(target);
  return text;
#endif
}

// Both paths are canonical (no "." or "..", no links), so a prefix that ends
// at a separator is a prefix of whole components.
bool canonical_inside(const std::string& root, const std::filesystem::path& file) {
  // A file that cannot be resolved counts as outside, and so does an empty root.
  const std::string target = resolved_path(file);
  if (target.empty() || root.empty() || target.compare(0, root.size(), root) != 0) return false;
  if (target.size() == root.size()) return true;
  // A shared prefix is not enough: for root "/srv/web" the target "/srv/website/x" goes on with
  // "s" and is refused, while "/srv/web/x" goes on with "/" and passes. A root that itself ends
  // with a separator, such as "/", needs no such character.
  const char next = target[root.size()];
  return next == '/' || next == '\\' || root.back() == '/' || root.back() == '\\';
}

StaticFiles::StaticFiles(const ServerOptions& options)
    : root_(options.web_root), file_root_(options.file_root), index_names_(options.index_names), not_found_page_(options.not_found_page),
      gzip_(options.gzip),
      gzip_max_file_(std::min(options.static_cache_file_limit, options.static_cache_bytes)),
      gzip_cache_(options.static_cache_bytes),
      small_cache_(kSmallCacheBytes) {}

namespace {

// 0 missing, 1 regular file, 2 directory.
int stat_path(const std::filesystem::path& path, std::uint64_t& size, std::int64_t& seconds, std::int64_t& nanos) {
#ifdef _WIN32
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return 0;
  if (std::filesystem::is_directory(status)) return 2;
  if (!std::filesystem::is_regular_file(status)) return 0;
  size = std::filesystem::file_size(path, ec);
  const auto time = std::chrono::clock_cast<std::chrono::system_clock>(std::filesystem::last_write_time(path, ec));
  nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  seconds = nanos / 1000000000;
  return ec ? 0 : 1;
#else
  struct stat info;
  // The out values are set only for a regular file; for a directory or a missing path they keep
  // what they held.
  if (::stat(path.c_str(), &info) != 0) return 0;
  if (S_ISDIR(info.st_mode)) return 2;
  if (!S_ISREG(info.st_mode)) return 0;
  size = static_cast<std::uint64_t>(info.st_size);
  seconds = info.st_mtim.tv_sec;
  // The whole modification time in nanoseconds, not just the fraction, so that this one number can
  // serve as the version in cache keys and the ETag.
  nanos = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return 1;
#endif
}

}  // namespace

// info.path is both input and result: for a directory it is replaced by the first index name that
// is a regular file. A directory is accepted only when the request path ends with a slash. After a
// failure info.path may hold the last name tried and must not be used.
bool StaticFiles::find_file(std::string_view path, FileInfo& info) const {
  const int kind = stat_path(info.path, info.size, info.mtime_seconds, info.mtime_nanos);
  if (kind == 1) return true;
  if (kind != 2 || path.empty() || path.back() != '/') return false;
  const std::filesystem::path dir = info.path;
  for (const auto& name : index_names_) {
    if (name.empty()) continue;
    info.path = dir / utf8_path(name);
    if (stat_path(info.path, info.size, info.mtime_seconds, info.mtime_nanos) == 1) return true;
  }
  return false;
}

std::shared_ptr<const std::string> ByteCache::find(const std::string& key, std::int64_t mtime_nanos,
                                                   std::uint64_t size) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  // An entry counts only for the same modification time and size. A stale one is left in place
  // until store() replaces it or it is evicted.
  if (it == entries_.end() || it->second.mtime_nanos != mtime_nanos || it->second.size != size) return nullptr;
  // Splicing moves the list node to the front without invalidating iterators, so the position kept
  // in the entry stays good.
  use_order_.splice(use_order_.begin(), use_order_, it->second.use);
  return it->second.bytes;
}

void ByteCache::store(const std::string& key, std::int64_t mtime_nanos, std::uint64_t size,
                      std::shared_ptr<const std::string> bytes) {
  // Something larger than the whole budget would push out everything else and still not fit.
  if (!bytes || bytes->size() > max_bytes_) return;
  std::lock_guard lock(mutex_);
  // The old version leaves the byte count, the order list and the map together; these three must
  // always agree.
  if (auto it = entries_.find(key); it != entries_.end()) {
    bytes_ -= it->second.bytes->size();
    use_order_.erase(it->second.use);
    entries_.erase(it);
  }
  // Evicts from the least recently used end until the new bytes fit. Replies that still hold
  // evicted bytes keep them alive through their shared pointer.
  while (!use_order_.empty() && bytes_ + bytes->size() > max_bytes_) {
    auto oldest = entries_.find(use_order_.back());
    bytes_ -= oldest->second.bytes->size();
    entries_.erase(oldest);
    use_order_.pop_back();
  }
  bytes_ += bytes->size();
  // The key goes in front first because the entry stores an iterator to that very node.
  use_order_.push_front(key);
  entries_.emplace(key, Entry{mtime_nanos, size, std::move(bytes), use_order_.begin()});
}

std::uint64_t ByteCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

// Null means that there is no usable gzip form, and the caller falls back to plain bytes. No lock
// is held while compressing, so two requests may compress the same new file at once; the later
// store replaces the earlier one.
std::shared_ptr<const std::string> StaticFiles::gzipped(const FileInfo& info) {
  const std::string key = info.path.string();
  if (auto bytes = gzip_cache_.find(key, info.mtime_nanos, info.size)) return bytes;
  auto plain = read_file(info.path);
  if (!plain || plain->size() != info.size) return nullptr;  // changed while reading: serve it plain
  auto bytes = std::make_shared<const std::string>(gzip_compress(*plain));
  if (bytes->empty()) return nullptr;
  gzip_cache_.store(key, info.mtime_nanos, info.size, bytes);
  return bytes;
}

std::shared_ptr<const std::string> StaticFiles::small_content(const FileInfo& info) {
  const std::string key = info.path.string();
  if (auto bytes = small_cache_.find(key, info.mtime_nanos, info.size)) return bytes;
  auto bytes = read_file(info.path);
  // A length other than the looked-up size means that the file changed in between. Caching it
  // would pair new bytes with the old version, so serve() falls back to the file itself.
  if (!bytes || bytes->size() != info.size) return nullptr;
  small_cache_.store(key, info.mtime_nanos, info.size, bytes);
  return bytes;
}

StaticFiles::Outcome StaticFiles::serve(std::string_view path, const StaticConditions& conditions,
                                        StaticReply& reply, std::string_view remember_as) {
  FileInfo info;
  // /file/ from the upload folder when one is set apart from the site.
  const bool uploads = !file_root_.empty() && path.starts_with("/file/");
  // Removes "/file" but keeps the slash that resolve_inside() requires: "/file/a.png" becomes
  // "/a.png" under the upload folder.
  if (uploads) path.remove_prefix(5);
  if (!resolve_inside(uploads ? file_root_ : root_, path, info.path)) return Outcome::Refused;
  // The answer to a conditional or range request depends on its headers, so only plain requests
  // may fill the table that quick() reads by path.
  const bool unconditional = conditions.range.empty() && conditions.if_none_match.empty() &&
                             conditions.if_modified_since.empty() && conditions.if_range.empty();
  // Other instances write to the upload folder, unseen by this one's change
  // notices: what it holds is looked up every time.
  const bool remembering = !remember_as.empty() && unconditional && watch_.available() && !uploads;
  // The watches are set before the lookup, so a change made after the file was examined can still
  // be noticed.
  if (remembering) watch_folders_of(info.path);
  if (!find_file(path, info)) {
    // Misses are remembered too, so quick() can report a path as not static without asking the
    // disk again.
    if (remembering) {
      auto entry = std::make_shared<RememberedPath>();
      entry->expires = std::chrono::steady_clock::now() + kRememberFor;
      remember(remember_as, std::move(entry));
    }
    return Outcome::NotStatic;
  }
  if (!canonical_inside(uploads ? canonical_file_root() : canonical_root(), info.path))
    return Outcome::Refused;  // a link out of the site

  const std::string ext = extension_of(info.path);
  char etag_text[64];
  // Modification time and size in hex: a time of 255 and a size of 16 give "ff-10" in quotes. It
  // is the same for the plain and the gzip form.
  std::snprintf(etag_text, sizeof etag_text, "\"%llx-%llx\"", static_cast<unsigned long long>(info.mtime_nanos),
                static_cast<unsigned long long>(info.size));
  const std::string etag = etag_text;
  const std::string last_modified = http_date(info.mtime_seconds);
  const bool can_gzip = gzip_ && compressible(ext);

  reply = StaticReply{};
  reply.headers.emplace_back("Content-Type", std::string(mime_type(ext)));
  reply.headers.emplace_back("Last-Modified", last_modified);
  reply.headers.emplace_back("ETag", etag);
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  // Sent with the plain form as well, so that shared caches keep the two forms apart.
  if (can_gzip) reply.headers.emplace_back("Vary", "Accept-Encoding");

  bool not_modified = false;
  // If-None-Match wins: when it is present, If-Modified-Since is not looked at, even if no tag
  // matches.
  if (!conditions.if_none_match.empty()) {
    not_modified = etag_matches(conditions.if_none_match, etag);
  } else if (!conditions.if_modified_since.empty()) {
    const std::int64_t since = parse_http_date(conditions.if_modified_since);
    // Compared in whole seconds because HTTP dates carry no fraction.
    not_modified = since >= 0 && info.mtime_seconds <= since;
  }
  if (not_modified) {
    reply.status = 304;
    return Outcome::Served;
  }

  if (!conditions.range.empty()) {
    // If-Range holds either a tag or a date. When it names another version the range is dropped
    // and the whole file is sent, so the client does not join pieces of two versions.
    const bool range_applies = conditions.if_range.empty() || strip_weak(conditions.if_range) == etag ||
                               trim_blanks(conditions.if_range) == last_modified;
    std::uint64_t first = 0, last = 0;
    const RangeResult range = range_applies ? parse_range(conditions.range, info.size, first, last)
                                            : RangeResult::Ignore;
    if (range == RangeResult::Unsatisfiable) {
      reply.status = 416;
      reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(info.size));
      return Outcome::Served;
    }
    if (range == RangeResult::Ok) {
      reply.status = 206;
      reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                      "/" + std::to_string(info.size));
      reply.file = info.path;
      reply.offset = first;
      // Both ends are inclusive: 0 to 99 is 100 bytes.
      reply.length = last - first + 1;
      return Outcome::Served;
    }
  }

  // Compressed once and cached: a file above the cache's single-file limit
  // would be compressed again on every request, so it goes out as it is.
  const bool gzip_form = can_gzip && info.size >= kGzipMinSize && info.size <= gzip_max_file_;
  if (remembering && info.size <= kSmallFileSize) {
    auto entry = std::make_shared<RememberedPath>();
    entry->is_static = true;
    entry->expires = std::chrono::steady_clock::now() + kRememberFor;
    std::string common;
    for (const auto& [name, value] : reply.headers) common.append(name).append(": ").append(value).append("\r\n");
    // The entry refers to the bytes weakly and the two caches own them, so remembering a path does
    // not keep evicted content in memory. Each head ends with the blank line, so the body can
    // follow directly.
    if (auto plain = small_content(info)) {
      entry->plain_head = common + "Content-Length: " + std::to_string(plain->size()) + "\r\n\r\n";
      entry->plain = plain;
    }
    if (auto zipped = gzip_form ? gzipped(info) : nullptr) {
      entry->gzip_head = common + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped->size()) +
                         "\r\n\r\n";
      entry->gzip = zipped;
    }
    // Without a plain form quick() could not answer a client that refuses gzip, so such an entry
    // is not kept.
    if (!entry->plain_head.empty()) remember(remember_as, std::move(entry));
  }
  if (gzip_form && accepts_gzip(conditions.accept_encoding)) {
    if (auto bytes = gzipped(info)) {
      reply.headers.emplace_back("Content-Encoding", "gzip");
      reply.memory = std::move(bytes);
      return Outcome::Served;
    }
  }
  if (info.size <= kSmallFileSize) {
    // If the bytes could not be read consistently, control falls through and the file is streamed
    // by path instead.
    if (auto bytes = small_content(info)) {
      reply.memory = std::move(bytes);
      return Outcome::Served;
    }
  }
  reply.file = info.path;
  reply.offset = 0;
  reply.length = info.size;
  return Outcome::Served;
}

// Watches the root and then each deeper step: for "css/a.css" the root, "css" and the file itself
// are tried in turn, stopping at the first that cannot be watched.
void StaticFiles::watch_folders_of(const std::filesystem::path& file) {
  std::filesystem::path folder = root_;
  if (!watch_.watch(folder)) return;
  for (const auto& part : file.lexically_relative(root_)) {
    folder /= part;
    if (!watch_.watch(folder)) return;  // missing: its parent sees it appear
  }
}

void StaticFiles::remember(std::string_view raw_path, std::shared_ptr<const RememberedPath> entry) {
  std::lock_guard lock(remembered_mutex_);
  if (remembered_.size() >= kRememberedPaths) remembered_.clear();
  remembered_.insert_or_assign(std::string(raw_path), std::move(entry));
}

// Answers only from the remembered table. A result without an entry means that nothing usable is
// known, because the path is new, its entry has expired, its bytes are gone or change notices are
// unavailable.
QuickStatic StaticFiles::quick(std::string_view raw_path, std::string_view accept_encoding) {
  QuickStatic out;
  if (!watch_.available()) return out;
  const bool changed = watch_.changed();
  {
    std::lock_guard lock(remembered_mutex_);
    // A change notice is not tied to a path here, so any change empties the whole table.
    if (changed) remembered_.clear();
    const auto it = remembered_.find(raw_path);
    if (it == remembered_.end()) return out;
    // The copied pointer keeps the entry alive after the lock is released, even if another thread
    // clears the table. The head returned below points into that entry, so the caller must hold on
    // to the entry while sending it.
    out.entry = it->second;
  }
  const RememberedPath& entry = *out.entry;
  if (std::chrono::steady_clock::now() >= entry.expires) {
    out.entry.reset();
    return out;
  }
  if (!entry.is_static) {
    out.kind = QuickStatic::Kind::NotStatic;
    return out;
  }
  const bool zipped = !entry.gzip_head.empty() && accepts_gzip(accept_encoding);
  out.bytes = zipped ? entry.gzip.lock() : entry.plain.lock();
  // The byte cache has dropped this content since it was remembered.
  if (!out.bytes) {
    out.entry.reset();
    return out;
  }
  out.head = zipped ? &entry.gzip_head : &entry.plain_head;
  out.kind = QuickStatic::Kind::Bytes;
  return out;
}

// Resolved once, on first use, and safely across threads; a root that is relinked later is not
// noticed. If it cannot be resolved, the configured text is used for the comparison instead.
const std::string& StaticFiles::canonical_root() const {
  std::call_once(canonical_root_once_, [this] {
    canonical_root_ = resolved_path(root_);
    if (canonical_root_.empty()) canonical_root_ = root_.string();
  });
  return canonical_root_;
}

const std::string& StaticFiles::canonical_file_root() const {
  std::call_once(canonical_file_root_once_, [this] {
    canonical_file_root_ = resolved_path(file_root_);
    if (canonical_file_root_.empty()) canonical_file_root_ = file_root_.string();
  });
  return canonical_file_root_;
}

std::shared_ptr<const std::string> StaticFiles::not_found_body() const {
  if (not_found_page_.empty()) return nullptr;
  std::filesystem::path path;
  // The configured page name goes through the same text and link checks as a request path, with
  // the slash added because resolve_inside() demands one. The page is read from disk on each call,
  // and null means that there is none to show.
  if (!resolve_inside(root_, "/" + not_found_page_, path)) return nullptr;
  std::uint64_t size = 0;
  std::int64_t seconds = 0, nanos = 0;
  if (stat_path(path, size, seconds, nanos) != 1) return nullptr;
  if (!canonical_inside(canonical_root(), path)) return nullptr;
  return read_file(path);
}

}  // namespace orvane::web_detail
