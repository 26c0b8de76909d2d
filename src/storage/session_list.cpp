#include "storage/session_list.h"

#include <algorithm>
#include <cstdio>

#include "storage/file_io.h"
#include "storage/json_store.h"
#include "util/random_text.h"
#include "util/digest.h"
#include "util/log.h"
#include "util/text.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDigestLength = 64;

bool is_digest(const std::string& text) {
  return text.size() == kDigestLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

#ifdef _WIN32
bool write_private_file(const fs::path& file, std::string_view bytes) { return write_file_atomic(file, bytes); }
void make_private(const fs::path&) {}
#else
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
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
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

bool SessionList::bind(const fs::path& file) {
  std::lock_guard lock(mutex_);
  file_ = file;
  by_user_.clear();
  user_by_digest_.clear();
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
    forget_locked(user);
    by_user_[user] = Entry{session, json_integer(entry.value("time", Json()))};
    user_by_digest_[session] = user;
  }
  if (migrated && !write_locked()) log_error("Session.json 迁移保存失败");
  return true;
}

bool SessionList::save() const {
  std::lock_guard lock(mutex_);
  return write_locked();
}

std::string SessionList::issue_token(const std::string& user_id, std::int64_t now) {
  std::string token = random_letters(24, 2);
  std::lock_guard lock(mutex_);
  std::erase_if(by_user_, [this, now](const auto& item) {
    if (item.second.expires >= now) return false;
    user_by_digest_.erase(item.second.digest);
    return true;
  });
  forget_locked(user_id);
  const std::string digest = sha256_hex(token);
  by_user_[user_id] = Entry{digest, now + kLifetimeSeconds};
  user_by_digest_[digest] = user_id;
  if (write_locked()) return token;
  // A token that would not survive a restart is not handed out.
  forget_locked(user_id);
  log_error("Session.json 保存失败");
  return {};
}

void SessionList::drop(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  if (!by_user_.contains(user_id)) return;
  forget_locked(user_id);
  if (!write_locked()) log_error("Session.json 保存失败");
}

bool SessionList::revoke(const std::string& token) {
  if (token.empty()) return false;
  std::lock_guard lock(mutex_);
  auto it = user_by_digest_.find(sha256_hex(token));
  if (it == user_by_digest_.end()) return false;
  forget_locked(std::string(it->second));
  if (!write_locked()) log_error("Session.json 保存失败");
  return true;
}

std::optional<std::int64_t> SessionList::lookup(const std::string& token, std::int64_t now) const {
  // An empty token must never match an entry whose token is empty.
  if (token.empty()) return std::nullopt;
  const std::string digest = sha256_hex(token);
  std::lock_guard lock(mutex_);
  auto user = user_by_digest_.find(digest);
  if (user == user_by_digest_.end()) return std::nullopt;
  auto entry = by_user_.find(user->second);
  if (entry == by_user_.end() || entry->second.expires < now) return std::nullopt;
  return to_int64(user->second);
}

Json SessionList::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_locked();
}

void SessionList::forget_locked(const std::string& user_id) {
  auto it = by_user_.find(user_id);
  if (it == by_user_.end()) return;
  user_by_digest_.erase(it->second.digest);
  by_user_.erase(it);
}

Json SessionList::entries_locked() const {
  Json entries = Json::array();
  for (const auto& [user, entry] : by_user_)
    entries.push_back(Json{{"session", entry.digest}, {"time", entry.expires}, {"userid", user}});
  return entries;
}

bool SessionList::write_locked() const {
  if (file_.empty()) return true;
  return write_private_file(file_, std::string(kUtf8Bom) + entries_locked().dump());
}

}  // namespace orvane
