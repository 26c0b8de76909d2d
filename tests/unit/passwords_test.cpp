/*
 * Checks hashing, verifying, telling a hash from plain text, asking for a rehash and converting
 * plain passwords in the user table. A stored hash carries its own parameters and salt, which is
 * why hashes with other costs still verify, while a stored value that is not a valid hash verifies
 * nothing. The conversion runs twice on a temporary database to show that the second run finds
 * nothing to do.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <thread>
#include <vector>

#include "storage/database.h"
#include "storage/passwords.h"
#include "storage_test_support.h"

namespace orvane {
namespace {

TEST(Passwords, HashVerifiesOnlyItsPassword) {
  std::string hash = hash_password("owner519");
  ASSERT_TRUE(hash.starts_with("$argon2id$"));
  EXPECT_TRUE(is_password_hash(hash));
  EXPECT_TRUE(verify_password(hash, "owner519"));
  EXPECT_FALSE(verify_password(hash, "owner520"));
  EXPECT_FALSE(verify_password(hash, ""));
  EXPECT_NE(hash_password("owner519"), hash);  // salted
}

TEST(Passwords, NewHashesUseNineteenMebibytesAndOlderOnesAskForARehash) {
  const std::string hash = hash_password("owner519");
  // Argon2 writes its memory cost in KiB: 19456 / 1024 = 19 MiB.
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash;
  EXPECT_FALSE(password_needs_rehash(hash));

  // The parameters of older releases (64 MiB) still verify.
  char older[crypto_pwhash_STRBYTES];
  // Calls libsodium directly to get a hash with other costs than hash_password uses; 8 is the
  // length of the password.
  ASSERT_EQ(crypto_pwhash_str(older, "owner519", 8, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
  EXPECT_TRUE(verify_password(older, "owner519"));
  EXPECT_TRUE(password_needs_rehash(older));
  // Plain text answers false as well, so false does not prove that a value is a hash.
  EXPECT_FALSE(password_needs_rehash("owner519"));
}

// Many callers at once all get their own answer from the small pool.
TEST(Passwords, ConcurrentCallersEachGetTheirResult) {
  const std::string hash = hash_password("right11");
  std::vector<std::thread> callers;
  std::atomic<int> right{0}, wrong{0};
  // Odd i sends the right password and even i the wrong one, so 8 callers must end as 4 and 4; a
  // mixed-up answer would shift the counts.
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&, i] { (verify_password(hash, i % 2 ? "right11" : "wrong11") ? right : wrong)++; });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(right, 4);
  EXPECT_EQ(wrong, 4);
}

TEST(Passwords, PlainTextNeverVerifies) {
  EXPECT_FALSE(is_password_hash("owner519"));
  EXPECT_FALSE(is_password_hash(""));
  EXPECT_FALSE(verify_password("owner519", "owner519"));
  EXPECT_FALSE(verify_password("", ""));
  // The prefix alone is not enough: a damaged hash is refused.
  EXPECT_FALSE(verify_password("$argon2id$broken", "x"));
}

TEST(Passwords, PlainStoredPasswordsAreHashedOnce) {
  testing_support::TempDir dir;
  Database db;
  ASSERT_TRUE(db.open(dir.path() / "data.db", 2));
  const std::string kept = hash_password("already");
  ASSERT_TRUE(db.execute("CREATE TABLE user (id INTEGER PRIMARY KEY, name VARCHAR, password VARCHAR)"));
  // One row for each state a password can be in: plain, hashed, empty and NULL. The doubled quote
  // is SQL escaping, so the stored text is pa'ss.
  ASSERT_TRUE(db.execute("INSERT INTO user VALUES (1, 'a', 'pa''ss'), (2, 'b', ?), (3, 'c', ''), (4, 'd', NULL)",
                         {kept}));
  // The result counts converted rows; only the first qualifies, and the other three must stay as
  // they are.
  EXPECT_EQ(hash_plain_passwords(db), 1);
  auto rows = *db.query("SELECT password FROM user ORDER BY id");
  EXPECT_TRUE(verify_password(rows[0]["password"].get<std::string>(), "pa'ss"));
  EXPECT_EQ(rows[1]["password"], kept);
  EXPECT_EQ(rows[2]["password"], "");
  EXPECT_TRUE(rows[3]["password"].is_null());
  EXPECT_EQ(hash_plain_passwords(db), 0);
}

}  // namespace
}  // namespace orvane
