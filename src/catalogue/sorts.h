#pragma once
#include <cstdint>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;

// The default category: never deleted, it takes the goods of deleted ones.
constexpr long long kDefaultSortId = 1;

// The goods categories.
class SortService {
 public:
  explicit SortService(Database& db);

  // Adds a category, or edits it when the form carries a stored id.
  Result<Done> save(const Json& form);
  // Deletes a category; its goods move to the default one. Refusing the
  // default category carries code 1032.
  Result<Done> remove(std::int64_t id);
  // Every category in its order: {"list":[...]}.
  Result<Json> list();

 private:
  Database& db_;
};

}  // namespace orvane
