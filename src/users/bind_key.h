#pragma once
// The key a user pastes into the WeChat robot so that it calls this shop with
// the user's API key. It is scrambled, not encrypted: anyone holding the
// arrangement reads it, so it is shown only to its own user.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane {

class Database;
class IniFile;

// text masked to hex like an invite code, checked with a fresh random
// 16-character key; the key is split around the text and the whole is cut,
// turned and partly reversed so that unscramble_bind_key can undo it.
std::string scramble_bind_key(std::string_view text, unsigned char mask);
// The robot's side: the text, or nullopt when the key is not one of ours.
std::optional<std::string> unscramble_bind_key(std::string_view key, unsigned char mask);

// "{site}|{API key}|user" of the user, scrambled with the invite-code mask.
Result<std::string> robot_bind_key(Database& db, const IniFile& ini, std::int64_t user_id, const std::string& site);

}  // namespace orvane
