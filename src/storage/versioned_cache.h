#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace orvane {

// Texts computed from the database (finished replies of busy read routes),
// kept while the database's data version stays the one they were made at.
class VersionedTextCache {
 public:
  explicit VersionedTextCache(std::size_t capacity) : capacity_(capacity) {}

  std::optional<std::string> find(const std::string& key, std::uint64_t version) const {
    std::shared_lock lock(mutex_);
    if (version != version_) return std::nullopt;
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  // A text made at an older version than the newest seen is not kept; one made
  // at a newer version drops everything made before it.
  void store(const std::string& key, std::uint64_t version, std::string text) {
    std::unique_lock lock(mutex_);
    if (version < version_) return;
    if (version > version_ || entries_.size() >= capacity_) {
      entries_.clear();
      version_ = version;
    }
    entries_.insert_or_assign(key, std::move(text));
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::string> entries_;
  std::uint64_t version_ = 0;
  std::size_t capacity_;
};

}  // namespace orvane
