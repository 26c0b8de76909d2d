#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

class IniFile;

// One answer of the upload-token service with its fetch time, shared by all
// request workers. A failed fetch leaves the answer as it was and is itself
// remembered for a minute, so a service that is down is not asked on every
// request. The lock is never held during a fetch: callers arriving meanwhile
// take the answer there is (or none) instead of waiting.
class UploadTokenCache {
 public:
  // The service's tokens live an hour; the answer is used for 3300 seconds.
  static constexpr std::int64_t kMaxAgeSeconds = 3300;
  static constexpr std::int64_t kFailureSeconds = 60;
  using Fetch = std::function<std::optional<Json>()>;

  // The cached answer when it is fresh at now, else what fetch brings (kept
  // when it is an answer); nullopt when there is none.
  std::optional<Json> get(std::int64_t now, const Fetch& fetch);
  // Forgets the answer and any failure (the service address changed).
  void reset();

 private:
  std::mutex mutex_;
  std::optional<Json> answer_;
  std::int64_t fetched_at_ = 0;
  std::optional<std::int64_t> failed_at_;
  bool fetching_ = false;
};

// Qiniu upload tokens for the back end's direct uploads, from the token
// service named by Config.ini "七牛令牌服务地址".
class QiniuTokens {
 public:
  explicit QiniuTokens(const IniFile& config_ini) : config_ini_(config_ini) {}
  // The service's answer object, or 2000 when there is none.
  Result<Json> token();

 private:
  const IniFile& config_ini_;
  UploadTokenCache cache_;
  std::mutex base_mutex_;
  std::string base_;  // the service address the cache holds answers of
};

}  // namespace orvane
