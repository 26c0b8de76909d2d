/*
 * Keeps login sessions in two maps, by token digest and by user, and mirrors them to a JSON file.
 * The maps hold a token's SHA-256 digest in place of the token. A change edits both maps under
 * mutex_, raises version_, releases the lock and then calls persist, which writes under
 * write_mutex_. Where both locks are needed, write_mutex_ is taken first; the reverse order could
 * deadlock. Methods ending in _locked expect the caller to hold mutex_.
 */
#include "storage/session_list.h"

#include <algorithm>
#include <cstdio>

#include "storage/file_io.h"
#include "storage/json_store.h"
#include "util/random_text.h"
#include "util/digest.h"
#include "util/log.h"
#include "util/strings.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane {
namespace fs = std::filesystem;

namespace {

// SHA-256 has 32 bytes, written as two hex digits each.
constexpr std::size_t kDigestLength = 64;

// Tells digests from plain tokens in a loaded file. A token from issue_token has 24 letters and
// fails the length test, so bind hashes it.
bool is_digest(const std::string& text) {
  return text.size() == kDigestLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

#ifdef _WIN32
bool write_private_file(const fs::path& file, std::string_view bytes) { return write_file_atomic(file, bytes); }
void make_private(const fs::path&) {}
#else
// write may accept only part of the bytes, so the loop goes on with the rest.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Like write_file_atomic, but the file is never readable by others, not even
// for the moment between creating and renaming it.
bool write_private_file(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  fs::path temp = file;
  temp += ".tmp";
  ::unlink(temp.c_str());
  // The mode takes effect only when open creates the file. That is why a leftover temporary file
  // is removed first: it would keep its old permissions.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The data is flushed before the rename, so that a crash cannot leave the final name on a file
  // whose contents never reached the disk.
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  // close stands before the && so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself is durable only once the folder is flushed.
  const int dir = ::open(file.has_parent_path() ? file.parent_path().c_str() : ".", O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void make_private(const fs::path& file) { ::chmod(file.c_str(), 0600); }
#endif

}  // namespace

// Holding write_mutex_ throughout keeps a persist for the former file from overlapping the switch.
// The maps are emptied before reading, so a file that cannot be read or is not an array leaves an
// empty list bound to the new path.
bool SessionList::bind(const fs::path& file) {
  std::lock_guard write_lock(write_mutex_);
  std::lock_guard lock(mutex_);
  file_ = file;
  by_digest_.clear();
  by_user_.clear();
  ++version_;
  Json loaded;
  bool missing = false;
  JsonStore::FileEncoding encoding = JsonStore::FileEncoding::Utf8Bom;
  if (!read_json_file(file, loaded, encoding, missing)) return false;
  if (missing) return true;
  if (!loaded.is_array()) return false;
  make_private(file);
  bool migrated = false;
  for (const auto& entry : loaded) {
    if (!entry.is_object()) continue;
    const std::string user = json_text(entry.value("userid", Json()));
    std::string session = json_text(entry.value("session", Json()));
    if (user.empty() || session.empty()) continue;
    if (!is_digest(session)) {
      session = sha256_hex(session);
      migrated = true;
    }
    // Adding in file order matters: entries_locked and persist write each user's sessions oldest
    // first, so the limit in add_locked drops the oldest here as well.
    add_locked(user, session, json_integer(entry.value("time", Json())));
  }
  written_version_ = version_;
  // A failed write does not fail bind, since the digests are already in memory and the next change
  // writes them again.
  if (migrated && !write_private_file(file_, std::string(kUtf8Bom) + entries_locked().dump()))
    log_error("Session.json 迁移保存失败");
  return true;
}

bool SessionList::save() {
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    // Raising the version forces a write even if nothing changed, because persist skips versions
    // that are already on disk.
    version = ++version_;
  }
  return persist(version);
}

// Lets one write serve several changes. If two threads hold versions 5 and 6 and the second writes
// first, its copy includes both changes; the first then finds 6 >= 5 and returns without writing.
bool SessionList::persist(std::uint64_t version) {
  std::lock_guard write_lock(write_mutex_);
  if (written_version_ >= version) return true;  // a later write already carried this change
  std::vector<std::pair<std::string, Entry>> copy;  // digest, entry: in file order
  std::uint64_t copied = 0;
  fs::path file;
  {
    // mutex_ is held only for the copy, so lookups do not wait for the disk.
    std::lock_guard lock(mutex_);
    file = file_;
    copied = version_;
    copy.reserve(by_digest_.size());
    for (const auto& [user, digests] : by_user_)
      for (const auto& digest : digests)
        if (auto entry = by_digest_.find(digest); entry != by_digest_.end()) copy.emplace_back(digest, entry->second);
  }
  // With no file bound, the sessions live in memory only and persist reports success.
  if (!file.empty()) {
    Json entries = Json::array();
    for (const auto& [digest, entry] : copy)
      entries.push_back(Json{{"session", digest}, {"time", entry.expires}, {"userid", entry.user}});
    if (!write_private_file(file, std::string(kUtf8Bom) + entries.dump())) return false;
  }
  // Records the version that was copied, which may be newer than the one asked for. A failed write
  // returns earlier and leaves the old number, so the next call tries again.
  written_version_ = copied;
  return true;
}

std::string SessionList::issue_token(const std::string& user_id, std::int64_t now) {
  std::string token = random_letters(24, 2);
  const std::string digest = sha256_hex(token);
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    purge_expired_locked(now);
    add_locked(user_id, digest, now + kLifetimeSeconds);
    version = ++version_;
  }
  if (persist(version)) return token;
  // A token that would not survive a restart is not handed out.
  {
    std::lock_guard lock(mutex_);
    forget_digest_locked(digest);
    // The new version makes a later persist write the list without this digest.
    ++version_;
  }
  log_error("Session.json 保存失败");
  return {};
}

void SessionList::drop(const std::string& user_id) {
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    if (!by_user_.contains(user_id)) return;
    forget_user_locked(user_id);
    version = ++version_;
  }
  if (!persist(version)) log_error("Session.json 保存失败");
}

// Ends a single session, where drop ends all sessions of a user. The result says whether the token
// was known, not whether the file was written.
bool SessionList::revoke(const std::string& token) {
  if (token.empty()) return false;
  const std::string digest = sha256_hex(token);
  std::uint64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    if (!by_digest_.contains(digest)) return false;
    forget_digest_locked(digest);
    version = ++version_;
  }
  if (!persist(version)) log_error("Session.json 保存失败");
  return true;
}

std::optional<std::int64_t> SessionList::lookup(const std::string& token, std::int64_t now) const {
  // An empty token must never match an entry whose token is empty.
  if (token.empty()) return std::nullopt;
  const std::string digest = sha256_hex(token);
  std::lock_guard lock(mutex_);
  auto entry = by_digest_.find(digest);
  // A session is still valid in the very second it expires, and purge_expired_locked uses the same
  // limit.
  if (entry == by_digest_.end() || entry->second.expires < now) return std::nullopt;
  return to_int64(entry->second.user);
}

Json SessionList::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_locked();
}

void SessionList::add_locked(const std::string& user_id, const std::string& digest, std::int64_t expires) {
  // This must come before by_user_ is indexed below: forgetting the digest can erase the user's
  // list, and a reference taken earlier would dangle. It also keeps a digest from being listed
  // twice or under two users.
  if (by_digest_.contains(digest)) forget_digest_locked(digest);
  auto& digests = by_user_[user_id];
  digests.push_back(digest);
  by_digest_[digest] = Entry{user_id, expires};
  while (digests.size() > kPerUser) {
    by_digest_.erase(digests.front());
    digests.pop_front();
  }
}

void SessionList::forget_digest_locked(const std::string& digest) {
  auto entry = by_digest_.find(digest);
  if (entry == by_digest_.end()) return;
  auto user = by_user_.find(entry->second.user);
  if (user != by_user_.end()) {
    std::erase(user->second, digest);
    // Users without sessions are removed, so drop can take the mere presence of a user as a sign
    // that there is something to delete.
    if (user->second.empty()) by_user_.erase(user);
  }
  by_digest_.erase(entry);
}

void SessionList::forget_user_locked(const std::string& user_id) {
  auto user = by_user_.find(user_id);
  if (user == by_user_.end()) return;
  for (const auto& digest : user->second) by_digest_.erase(digest);
  by_user_.erase(user);
}

// Expired entries go at most once a minute, not with every login.
void SessionList::purge_expired_locked(std::int64_t now) {
  // A purge at 1000 sets the next one to 1060, and calls up to 1059 return here. Expired entries
  // that remain meanwhile are refused by lookup.
  if (now < next_purge_) return;
  next_purge_ = now + 60;
  for (auto user = by_user_.begin(); user != by_user_.end();) {
    std::erase_if(user->second, [&](const std::string& digest) {
      auto entry = by_digest_.find(digest);
      if (entry == by_digest_.end()) return true;
      if (entry->second.expires >= now) return false;
      by_digest_.erase(entry);
      return true;
    });
    // erase returns the following element, so the loop header must not advance the iterator
    // itself.
    user = user->second.empty() ? by_user_.erase(user) : std::next(user);
  }
}

Json SessionList::entries_locked() const {
  Json entries = Json::array();
  for (const auto& [user, digests] : by_user_)
    for (const auto& digest : digests) {
      auto entry = by_digest_.find(digest);
      if (entry == by_digest_.end()) continue;
      entries.push_back(Json{{"session", digest}, {"time", entry->second.expires}, {"userid", user}});
    }
  return entries;
}

}  // namespace orvane
