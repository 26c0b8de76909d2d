/*
 * Packs a text into a key that looks random, and unpacks it again. The masked text and a check are
 * set inside a random key, the halves are swapped and the first characters reversed; unpacking
 * undoes these steps in the opposite order. Both directions need the same mask and lengths, so
 * changing either makes existing keys unreadable.
 */
#include "users/bind_key.h"

#include <algorithm>

#include "storage/database.h"
#include "storage/records.h"
#include "users/invite_code.h"
#include "util/random_text.h"

namespace orvane {
namespace {

constexpr std::size_t kRandomKeyLength = 16;
// The random key's first kHeadLength characters go before the text, the rest after it.
constexpr std::size_t kHeadLength = 6;
// The first characters after the halves are swapped are written backwards.
constexpr std::size_t kReversedLength = 8;

// Its own inverse, so both directions use it; a text shorter than 8 is reversed whole.
std::string reverse_head(std::string text) {
  std::reverse(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(kReversedLength, text.size())));
  return text;
}

}  // namespace

std::string scramble_bind_key(std::string_view text, unsigned char mask) {
  const std::string random_key = random_upper_alnum(static_cast<int>(kRandomKeyLength));
  const std::string body = mask_to_hex(text, mask) + invite_code_check(random_key);
  const std::string joined = random_key.substr(0, kHeadLength) + body + random_key.substr(kHeadLength);
  // An odd length leaves the longer half in front: 23 characters split into 11 and 12, and the 12
  // go first.
  const std::size_t half = joined.size() / 2;
  return reverse_head(joined.substr(half) + joined.substr(0, half));
}

std::optional<std::string> unscramble_bind_key(std::string_view key, unsigned char mask) {
  const std::size_t check_length = invite_code_check("").size();
  // Guards the subtractions below, which would wrap around on a shorter key.
  if (key.size() < kRandomKeyLength + check_length) return std::nullopt;
  const std::string turned = reverse_head(std::string(key));
  const std::size_t half = turned.size() / 2;
  const std::size_t back = turned.size() - half;  // length of the second half, now in front
  const std::string joined = turned.substr(back) + turned.substr(0, back);
  const std::size_t tail_length = kRandomKeyLength - kHeadLength;
  const std::string random_key = joined.substr(0, kHeadLength) + joined.substr(joined.size() - tail_length);
  // Drops 6 characters in front and 10 behind, the 16 of the random key.
  const std::string_view body = std::string_view(joined).substr(kHeadLength, joined.size() - kRandomKeyLength);
  const std::string check = invite_code_check(random_key);
  if (body.substr(body.size() - check.size()) != check) return std::nullopt;
  return mask_from_hex(body.substr(0, body.size() - check.size()), mask);
}

Result<std::string> robot_bind_key(Database& db, const IniFile& ini, std::int64_t user_id, const std::string& site) {
  const auto user = db.first_row("SELECT keys FROM user WHERE id=?", {user_id});
  if (!user) return fail(kInternal, "未找到您的key");
  return scramble_bind_key(site + "|" + text_of(*user, "keys") + "|user", invite_code_mask(ini));
}

}  // namespace orvane
