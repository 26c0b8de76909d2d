/*
 * Turns a user id into an invite code and back, and finds an inviter from the request's host when
 * there is no usable code. Encoding joins the masked hex of the id and a check derived from the
 * key; decoding verifies that check before it touches the hex. Both directions need the same mask
 * and key, so changing either setting invalidates the codes already handed out.
 */
#include "users/invite_code.h"

#include "storage/database.h"
#include "storage/program_settings.h"
#include "storage/records.h"
#include "storage/sql_builders.h"
#include "users/sub_site_label.h"
#include "util/digest.h"
#include "util/escaping.h"
#include "util/strings.h"

namespace orvane {

// Keeps the low eight bits: a setting of 300 gives 44, and 256 gives 0, which leaves the bytes
// unchanged.
unsigned char invite_code_mask(const IniFile& ini) {
  return static_cast<unsigned char>(to_int64(program_setting(ini, "邀请码掩码")) & 0xFF);
}

// substr counts from zero, so this takes the third to the eleventh digit. It depends on the key
// alone, so codes made with one key share the same ending.
std::string invite_code_check(std::string_view key) {
  std::string check = md5_hex(key).substr(2, 9);
  for (char& c : check) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return check;
}

// With mask 0x5A the character '1' (0x31) becomes 0x6B and is written "6B". The casts to unsigned
// char keep bytes above 0x7F from turning negative before the shift.
std::string mask_to_hex(std::string_view bytes, unsigned char mask) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(static_cast<unsigned char>(c) ^ mask);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

std::optional<std::string> mask_from_hex(std::string_view hex, unsigned char mask) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(static_cast<unsigned char>(high * 16 + low) ^ mask));
  }
  return out;
}

std::string encode_invite_code(std::int64_t user_id, unsigned char mask, std::string_view key) {
  return mask_to_hex(std::to_string(user_id), mask) + invite_code_check(key);
}

// The check has a fixed length, so no separator is needed: id 42 gives 4 hex digits plus 9. The
// comparison is case-sensitive, and a failure of either part gives "".
std::string decode_invite_code(std::string_view sid, unsigned char mask, std::string_view key) {
  const std::string check = invite_code_check(key);
  if (sid.size() < check.size() || sid.substr(sid.size() - check.size()) != check) return {};
  return mask_from_hex(sid.substr(0, sid.size() - check.size()), mask).value_or(std::string());
}

std::string encode_invite_code(const IniFile& ini, std::int64_t user_id) {
  return encode_invite_code(user_id, invite_code_mask(ini), program_setting(ini, "邀请码密钥"));
}

std::string decode_invite_code(const IniFile& ini, std::string_view sid) {
  return decode_invite_code(sid, invite_code_mask(ini), program_setting(ini, "邀请码密钥"));
}

// User 1 is the fallback for an empty label, for a lookup that yields no row and for a sub-site
// whose owner is 0.
std::int64_t inviter_by_domain(Database& db, std::string_view domain_header, std::string_view host_header) {
  const std::string label = sub_site_label(domain_header, host_header);
  if (label.empty()) return 1;
  auto row = db.first_row(sql_select("oem", "lower(domain)=?"), {label});
  if (!row) return 1;
  const std::int64_t owner = json_to_int64((*row)["user_id"]);
  return owner == 0 ? 1 : owner;
}

}  // namespace orvane
