#pragma once
#include <cstdint>
#include <string>

#include "users/caller.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class GradeCache;
class ShopSettings;
class UserKeyMap;
class UserSessions;

// The next-grade figures of /api/user/info for a user on
// grade_id with money_exp spent: adds "grade_next_name", "grade_next_money",
// "grade_next_up" and "grade_next_percentage" to data, from the grade cache.
void add_next_grade_figures(const GradeCache& grades, Json& data, std::int64_t grade_id, std::int64_t money_exp);

// The fields a user edits in the own profile (not sent: empty).
struct ProfileUpdate {
  std::string avatar;
  std::string qq;
  std::string phone;
  std::string mail;
  std::string tixian_wx;
  std::string tixian_ali;
  std::string code_wx;
  std::string code_ali;
};

// A user row the administrator adds or edits.
struct UserEdit {
  Json fields = Json::object();  // the columns sent ("id" of a stored user edits it)
  std::string password;          // empty: an edit keeps the stored hash
  std::string openid;            // the marker of a bound QQ account keeps the stored openid
  bool money_sent = false;       // a balance change is written to the ledger
};

struct UserQuery {
  std::string word;   // part of the name
  std::string grade;  // grade id, "" for any
  std::string order;  // column to sort by, "" for none
  bool descending = false;
  std::int64_t page = 0;
  std::int64_t limit = 0;
};

// The user's own profile, balance history, invited users and API key, and
// the administrator's user management.
class ProfileService {
 public:
  ProfileService(Database& db, const GradeCache& grades, UserKeyMap& user_keys, UserSessions& sessions,
                 const ShopSettings& settings)
      : db_(db), grades_(grades), user_keys_(user_keys), sessions_(sessions), settings_(settings) {}

  // The caller's row (without the password hash) and grade figures.
  Result<Json> info(const Caller& caller);
  Result<Done> update(const Caller& caller, const ProfileUpdate& input);
  // The caller's latest ledger rows.
  Result<Json> money(const Caller& caller);
  // The users the caller invited.
  Result<Json> invited(const Caller& caller);
  Result<std::string> open_key(const Caller& caller);
  // A new key replacing the caller's; the old one stops at once.
  Result<std::string> reset_open_key(const Caller& caller);

  // Data: the saved id.
  Result<Done> save_user(const UserEdit& input);
  // The administrator (id 1) cannot be deleted.
  Result<Done> delete_user(std::int64_t user_id);
  // A page of users (without password hashes).
  Result<Json> select_users(const UserQuery& query);

 private:
  std::int64_t save_user_with_ledger(const Json& user, bool existing, bool money_sent);

  Database& db_;
  const GradeCache& grades_;
  UserKeyMap& user_keys_;
  UserSessions& sessions_;
  const ShopSettings& settings_;
};

}  // namespace orvane
