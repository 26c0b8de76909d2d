#pragma once
// The payment settings (PayConf.json) the gateways read, with the defaults
// of the gateway addresses.
#include <string>
#include <string_view>

namespace orvane {

class JsonStore;

// PayConf text of key; the gateway addresses "hpj_url", "zfb_url" and
// "feiyun_url" fall back to their defaults when unset. Trailing "/" removed
// from addresses.
std::string pay_setting(const JsonStore& pay_conf, std::string_view key);

}  // namespace orvane
