#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

class Database;

// Where one-time codes live, by purpose and the digest of the code, each with
// a value and an expiry. In this process, or (several instances on one
// PostgreSQL database) in table one_time_code, where a guarded DELETE that
// changed exactly one row is what makes a use the only one.
class CodeStore {
 public:
  virtual ~CodeStore() = default;
  // Also drops the codes that have expired.
  virtual void put(const std::string& purpose, const std::string& digest, const std::string& value,
                   std::int64_t expires, std::int64_t now) = 0;
  // The value of a live code, which stays usable.
  virtual std::optional<std::string> peek(const std::string& purpose, const std::string& digest,
                                          std::int64_t now) = 0;
  // Uses the code up and returns its value when it is live (and, when
  // expected is given, holds that value: a code shown with another value
  // stays usable for its owner).
  virtual std::optional<std::string> take(const std::string& purpose, const std::string& digest,
                                          const std::optional<std::string>& expected, std::int64_t now) = 0;
  virtual void remove(const std::string& purpose, const std::string& digest) = 0;
};

std::shared_ptr<CodeStore> memory_code_store();
std::shared_ptr<CodeStore> database_code_store(Database& db);

// The table of database_code_store (created by the migrations on PostgreSQL).
inline constexpr const char* kCreateOneTimeCode = R"(CREATE TABLE IF NOT EXISTS one_time_code (
    purpose VARCHAR NOT NULL,
    digest  VARCHAR NOT NULL,
    value   VARCHAR NOT NULL,
    expires BIGINT NOT NULL,
    PRIMARY KEY (purpose, digest)
);)";

}  // namespace orvane
