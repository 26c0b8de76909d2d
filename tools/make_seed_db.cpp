// Build-time tool: creates the seed database from SQL files and stores every
// seeded password as an argon2id hash, so the shipped database holds no
// plain-text password.
#include <sodium.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs all statements in the text, stopping at the first that fails. SQLite allocates the message,
// so sqlite3_free must release it.
static bool exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "make_seed_db: %s\n", err ? err : "error");
    sqlite3_free(err);
    return false;
  }
  return true;
}

// Usage: make_seed_db OUT.db ADMIN_PASSWORD file.sql...
int main(int argc, char** argv) {
  // sodium_init returns 1 when already initialised, so only a negative result is a failure.
  if (argc < 3 || sodium_init() < 0) return 2;
  // sqlite3_open would reuse an existing file, and the scripts would then run on top of old data.
  std::remove(argv[1]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
  // Files run in argument order, so a script that creates tables must precede those that fill
  // them.
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!exec(db, text.str())) return 1;
  }
  // Rows are collected first so that the SELECT is finished before the updates change the same
  // table.
  std::vector<std::pair<long long, std::string>> users;
  sqlite3_stmt* st = nullptr;
  // Stored as given; the loop below hashes it along with the other rows.
  sqlite3_prepare_v2(db, "UPDATE user SET password=? WHERE id=1", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, argv[2], -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
  sqlite3_prepare_v2(db, "SELECT id, password FROM user", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const char* pw = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    users.emplace_back(sqlite3_column_int64(st, 0), pw ? pw : "");
  }
  sqlite3_finalize(st);
  for (auto& [id, pw] : users) {
    // Only a prefix match at position 0 counts, so values already hashed are kept and not hashed
    // twice.
    if (pw.rfind("$argon2", 0) == 0) continue;
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, pw.c_str(), pw.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      return 1;
    sqlite3_prepare_v2(db, "UPDATE user SET password=? WHERE id=?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, hash, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, id);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
  // Runs after the updates to rebuild the file without the pages they freed.
  exec(db, "VACUUM;");
  sqlite3_close(db);
  return 0;
}
