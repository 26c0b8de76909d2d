#include "payments/gateway_settings.h"

#include <array>
#include <utility>

#include "storage/json_store.h"
#include "util/strings.h"

namespace orvane {

namespace {

// Where each gateway is reached unless the owner sets another address. The
// feiyun gateway has no public address: the owner enters the one given to him.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kGatewayAddresses{{
    {"hpj_url", "https://api.xunhupay.com"},
    {"zfb_url", "https://openapi.alipay.com"},
    {"feiyun_url", ""},
}};

}  // namespace

std::string pay_setting(const JsonStore& pay_conf, std::string_view key) {
  std::string value = trim(pay_conf.text(key));
  for (const auto& [name, fallback] : kGatewayAddresses) {
    if (name != key) continue;
    if (value.empty()) value = fallback;
    while (!value.empty() && value.back() == '/') value.pop_back();
  }
  return value;
}

}  // namespace orvane
