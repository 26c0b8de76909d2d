#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "storage/session_list.h"

namespace orvane {

class Database;

// Login tokens in the table user_session (digest primary key, user_id,
// expires), for shops whose instances share one PostgreSQL database: a token
// one instance issued is accepted by every other, and a logout or password
// change on one ends it everywhere. A lookup is one read by primary key; a
// new token and the user's cap are one write job.
class SessionTable : public SessionStore {
 public:
  explicit SessionTable(Database& db) : db_(db) {}

  std::string issue_token(const std::string& user_id, std::int64_t now) override;
  void drop(const std::string& user_id) override;
  bool revoke(const std::string& token) override;
  std::optional<std::int64_t> lookup(const std::string& token, std::int64_t now) const override;

 private:
  Database& db_;
};

}  // namespace orvane
