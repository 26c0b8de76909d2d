#pragma once
#include <string>
#include <string_view>

#include "util/json.h"

namespace orvane {

// Changes of the site settings (WebConf); each saves WebConf.json.
bool set_setting(std::string_view key, std::string_view value);
bool merge_settings(const Json& map);
bool delete_setting(std::string_view key);
// The code-pay key: generated (32 alternating letters) and saved when empty.
std::string ensure_kelpay_key();
// Mail account from WebConf mail_smtp/mail_port/mail_id/mail_password.
void init_mail_sender();
// Tool.json: fetched again when older than 72 seconds or empty.
void refresh_tool_list();

}  // namespace orvane
