#include "integrations/qiniu_token.h"

#include <string>

#include "integrations/http_fetch.h"
#include "storage/program_settings.h"
#include "util/clock.h"
#include "util/log.h"

namespace orvane {

std::optional<Json> UploadTokenCache::get(std::int64_t now, const Fetch& fetch) {
  std::lock_guard lock(mutex_);
  if (answer_ && now - fetched_at_ <= kMaxAgeSeconds) return answer_;
  std::optional<Json> fresh = fetch();
  if (!fresh) return std::nullopt;
  answer_ = std::move(fresh);
  fetched_at_ = now;
  return answer_;
}

Result<Json> QiniuTokens::token() {
  const Failure none = fail(kInternal, "请求失败，总服务器内部错误");
  const std::string base = program_setting(config_ini_, "七牛令牌服务地址");
  if (base.empty()) return none;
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
