/*
 * Serves upload tokens from a one-entry cache and asks the configured service over HTTP when that
 * entry has aged out. QiniuTokens reads the address on each call, empties the cache when it has
 * changed, and hands the cache its fetch as a callback.
 */
#include "integrations/qiniu_token.h"

#include <string>

#include "integrations/http_fetch.h"
#include "storage/program_settings.h"
#include "util/clock.h"
#include "util/log.h"

namespace orvane {

std::optional<Json> UploadTokenCache::get(std::int64_t now, const Fetch& fetch) {
  {
    std::lock_guard lock(mutex_);
    if (answer_ && now - fetched_at_ <= kMaxAgeSeconds) return answer_;
    // After a failure at 1000, calls up to 1059 return nothing and 1060 may fetch again.
    if (fetching_ || (failed_at_ && now - *failed_at_ < kFailureSeconds)) return std::nullopt;
    fetching_ = true;
  }
  std::optional<Json> fresh;
  try {
    fresh = fetch();
  } catch (...) {
    // An exception counts as a failed fetch; if it escaped, fetching_ would stay set and block
    // later fetches.
    fresh.reset();
  }
  std::lock_guard lock(mutex_);
  fetching_ = false;
  if (!fresh) {
    failed_at_ = now;
    return std::nullopt;
  }
  failed_at_.reset();
  answer_ = std::move(fresh);
  fetched_at_ = now;
  return answer_;
}

void UploadTokenCache::reset() {
  std::lock_guard lock(mutex_);
  answer_.reset();
  failed_at_.reset();
  fetched_at_ = 0;
}

Result<Json> QiniuTokens::token() {
  const Failure none = fail(kInternal, "请求失败，总服务器内部错误");
  const std::string base = program_setting(config_ini_, "七牛令牌服务地址");
  if (base.empty()) return none;
  {
    std::lock_guard lock(base_mutex_);
    if (base != base_) {
      cache_.reset();
      base_ = base;
    }
  }
  auto answer = cache_.get(current_time(), [&base]() -> std::optional<Json> {
    FetchOptions options;
    options.url = base + "/api.php";
    options.timeout_seconds = 10;
    const std::string body = http_fetch(options);
    Json parsed = Json::parse(body, nullptr, false);
    if (options.status.rfind("200", 0) == 0 && parsed.is_object()) return parsed;
    log_error("七牛令牌获取失败：" + options.status);
    return std::nullopt;
  });
  if (!answer) return none;
  return *answer;
}

}  // namespace orvane
