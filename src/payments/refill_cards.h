#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/list_query.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;

// Which cards a list or an export covers.
enum class CardUse : int {
  Any = 0,
  Unused = 1,
  Used = 2,
};

struct CardFilter {
  CardUse used = CardUse::Any;
  std::int64_t money = 0;  // cents; 0: any value
  std::string word;        // part of the code
  std::string code;        // the whole code (lists only)
  Page page;               // limit 0 or less: 50
};

// A card export: the file's name and its UTF-8 text (the route writes GBK).
struct CardExport {
  std::string file_name;
  std::string text;
};

// A new card code: the prefix followed by 32 letters of the system's secure
// generator, lower case at odd positions and upper case at even ones.
std::string make_card_code(const std::string& prefix);

// The administrator's refill-card stock.
class RefillCardService {
 public:
  explicit RefillCardService(Database& db) : db_(db) {}

  // count cards worth money cents each, their codes starting with prefix.
  Result<Done> create(const std::string& prefix, std::int64_t money, std::int64_t count);
  Result<Done> remove(std::int64_t id);
  // ids is nullopt when the list sent was not a list.
  Result<Done> remove_many(const std::optional<std::vector<std::int64_t>>& ids);
  Result<Done> clear_used();
  Result<Json> list(const CardFilter& filter);
  // The codes matching the filter (its code and page left aside) as a text file.
  Result<CardExport> export_codes(const CardFilter& filter);

 private:
  Database& db_;
};

}  // namespace orvane
