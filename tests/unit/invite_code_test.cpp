// Invite codes: hex of the masked id bytes plus a 9-character check.
#include <gtest/gtest.h>

#include "storage/ini_file.h"
#include "users/invite_code.h"

namespace orvane {
namespace {

// Counting from one, the leading "90" is skipped and the next nine characters are kept, with c and
// d raised to upper case.
TEST(InviteCode, CheckIsCharacters3To11OfTheKeyDigestUpperCased) {
  // md5("abc") = 900150983cd24fb0d6963f7d28e17f72
  EXPECT_EQ(invite_code_check("abc"), "0150983CD");
}

TEST(InviteCode, EncodesEachDigitXoredWithTheMaskAsTwoUpperHexDigits) {
  // '1' = 0x31, '2' = 0x32; XOR 0xA7 gives 0x96, 0x95.
  EXPECT_EQ(encode_invite_code(12, 0xA7, "abc"), "9695" + invite_code_check("abc"));
  // A zero mask leaves the character code as it is: '7' is 0x37.
  EXPECT_EQ(encode_invite_code(7, 0x00, "abc"), "37" + invite_code_check("abc"));
}

TEST(InviteCode, RoundTripsAcrossMasksAndIds) {
  struct Case {
    std::int64_t id;
    unsigned char mask;
    const char* key;
  };
  // The last id is 2^53 + 1, which a double cannot hold, so a detour through floating point would
  // change it.
  const Case cases[] = {{1, 0xA7, "ORVANESHOP"}, {2, 0x00, "k"}, {12345, 0xFF, "另一个密钥"},
                        {9007199254740993LL, 0x5A, "ORVANESHOP"}};
  for (const auto& c : cases) {
    const std::string code = encode_invite_code(c.id, c.mask, c.key);
    EXPECT_EQ(decode_invite_code(code, c.mask, c.key), std::to_string(c.id)) << code;
  }
}

TEST(InviteCode, DecodingAcceptsLowerCaseHex) {
  const std::string check = invite_code_check("abc");
  EXPECT_EQ(decode_invite_code("9695" + check, 0xA7, "abc"), "12");
  // Only agreement between the two spellings is asked for here: 0x9A XOR 0xA7 is 0x3D, which is
  // not a digit.
  EXPECT_EQ(decode_invite_code("9a95" + check, 0xA7, "abc"), decode_invite_code("9A95" + check, 0xA7, "abc"));
}

TEST(InviteCode, InvalidCodesDecodeToEmptyText) {
  const std::string good = encode_invite_code(42, 0xA7, "abc");
  EXPECT_EQ(decode_invite_code("", 0xA7, "abc"), "");
  EXPECT_EQ(decode_invite_code("1234", 0xA7, "abc"), "");
  EXPECT_EQ(decode_invite_code(good, 0xA7, "other key"), "") << "check of another key";
  // The check part is valid in this case and the next, so the refusal must come from the id part.
  EXPECT_EQ(decode_invite_code("ZZ" + invite_code_check("abc"), 0xA7, "abc"), "") << "not hex";
  EXPECT_EQ(decode_invite_code("969" + invite_code_check("abc"), 0xA7, "abc"), "") << "odd length";
  // The check of "abc" ends in D, so putting 0 there really changes the code.
  EXPECT_EQ(decode_invite_code(good.substr(0, good.size() - 1) + "0", 0xA7, "abc"), "");
}

TEST(InviteCode, ProgramSettingsGiveTheDefaults) {
  // Without a Config.ini the built-in defaults apply: mask 95279527 (low byte
  // 0xA7) and key "ORVANESHOP".
  const IniFile no_file;
  EXPECT_EQ(encode_invite_code(no_file, 5), encode_invite_code(5, 0xA7, "ORVANESHOP"));
  // Both directions must take mask and key from the same settings, or the id would not come back.
  EXPECT_EQ(decode_invite_code(no_file, encode_invite_code(no_file, 5)), "5");
}

}  // namespace
}  // namespace orvane
