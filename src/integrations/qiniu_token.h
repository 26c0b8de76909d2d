#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

class IniFile;

// One answer of the upload-token service with its fetch time, shared by all
// request workers. A failed fetch leaves the cache as it was.
class UploadTokenCache {
 public:
  // The service's tokens live an hour; the answer is used for 3300 seconds.
  static constexpr std::int64_t kMaxAgeSeconds = 3300;
  using Fetch = std::function<std::optional<Json>()>;

  // The cached answer when it is fresh at now, else what fetch brings (kept
  // when it is an answer); nullopt when there is none.
  std::optional<Json> get(std::int64_t now, const Fetch& fetch);

 private:
  // Held during a fetch too, so callers arriving meanwhile take its answer
  // instead of fetching again.
  std::mutex mutex_;
  std::optional<Json> answer_;
  std::int64_t fetched_at_ = 0;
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
};

}  // namespace orvane
