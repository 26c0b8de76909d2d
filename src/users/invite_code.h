#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class Database;
class IniFile;

// Invite codes: the inviter's id in decimal, each byte XOR-ed with
// a one-byte mask and written as two upper-case hex digits, followed by a
// 9-character check (characters 3..11 of the MD5 hex digest of a key text,
// upper-cased).
//
// The mask and key come from the program settings "邀请码掩码" (a decimal
// number, its low byte is the mask) and "邀请码密钥".
std::string encode_invite_code(const IniFile& ini, std::int64_t user_id);
// The inviter's id as decimal text, or "" when the check does not match or
// the hex part is malformed.
std::string decode_invite_code(const IniFile& ini, std::string_view sid);

// The same with an explicit mask and key (unit tests, tools).
std::string encode_invite_code(std::int64_t user_id, unsigned char mask, std::string_view key);
std::string decode_invite_code(std::string_view sid, unsigned char mask, std::string_view key);
// The 9-character check of a key text.
std::string invite_code_check(std::string_view key);
// The mask setting's low byte.
unsigned char invite_code_mask(const IniFile& ini);

// The byte coding of invite codes: each byte XOR-ed with mask, two upper-case
// hex digits per byte; the decoding is nullopt for malformed hex.
std::string mask_to_hex(std::string_view bytes, unsigned char mask);
std::optional<std::string> mask_from_hex(std::string_view hex, unsigned char mask);

// Inviter of a registration without a valid sid: the owner of the OEM
// sub-site whose label (first host label of the "domain" header, else of the
// "Host" header) is the request's, 0 becoming 1; 1 for "www" and unknown
// labels.
std::int64_t inviter_by_domain(Database& db, std::string_view domain_header, std::string_view host_header);

}  // namespace orvane
