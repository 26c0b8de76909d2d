/*
 * Collects change notices for watched folders through one non-blocking inotify descriptor. watch()
 * registers a folder once, and changed() drains the queue and reduces it to yes or no. A yes also
 * empties the set of known folders, so callers must call watch() again for what they still rely
 * on. Without inotify, watch() fails and changed() always answers yes.
 */
#include "web/site_watch.h"

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orvane::web_detail {

#ifdef __linux__

namespace {
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                  IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
}

SiteWatch::SiteWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

SiteWatch::~SiteWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool SiteWatch::watch(const std::filesystem::path& folder) {
  if (fd_ < 0) return false;
  std::lock_guard lock(mutex_);
  const std::string text = folder.string();
  if (watched_.contains(text)) return true;
  // inotify does not descend: entries inside a subfolder need a watch() call of their own.
  if (::inotify_add_watch(fd_, text.c_str(), kEvents) < 0) return false;
  watched_.insert(text);
  return true;
}

bool SiteWatch::changed() {
  if (fd_ < 0) return true;
  alignas(struct inotify_event) char buffer[4096];
  bool any = false;
  while (true) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      any = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // EAGAIN: nothing more queued
  }
  if (any) {
    // A removed folder loses its watch: watch again what is resolved anew.
    std::lock_guard lock(mutex_);
    watched_.clear();
  }
  return any;
}

#else

SiteWatch::SiteWatch() = default;
SiteWatch::~SiteWatch() = default;
bool SiteWatch::watch(const std::filesystem::path&) { return false; }
bool SiteWatch::changed() { return true; }

#endif

}  // namespace orvane::web_detail
